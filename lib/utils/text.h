// Internal text helpers of the utilities and the error-code registry:
// printf-style formatting into std::string and the C library's automatic-base
// number conversion.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velkor {

// The whole formatted text (no truncation). `ap` is consumed.
inline std::string vformat(const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// strtol with automatic base (decimal, 0x hexadecimal, leading-0 octal);
// text that is no number reads as 0. Kept to int, as the callers store it.
inline int auto_number(const char* text, int base = 0) {
  return static_cast<int>(std::strtol(text, nullptr, base));
}

}  // namespace velkor

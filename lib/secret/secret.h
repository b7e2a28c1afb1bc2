// Handling of secret bytes shared by the primitives: wiping key material and
// round keys when a call is done with them, and comparing secrets in time
// that does not depend on where they differ.
//
// The wipe calls memset through a volatile function pointer, so the compiler
// can neither prove what is called nor drop the stores to memory that is
// about to die.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velkor {

inline void secret_wipe(void* p, std::size_t n) noexcept {
  static void* (*const volatile wipe)(void*, int, std::size_t) = std::memset;
  wipe(p, 0, n);
}

// 1 when the n bytes at a and b are equal; the time depends on n only.
inline int secret_equal(const void* a, const void* b, std::size_t n) noexcept {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned diff = 0;
  for (std::size_t i = 0; i < n; i++) diff |= static_cast<unsigned>(x[i] ^ y[i]);
  return static_cast<int>(1 & ((diff - 1) >> 8));
}

}  // namespace velkor

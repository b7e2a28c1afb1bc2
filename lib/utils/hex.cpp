// Bytes to hexadecimal text and back (two digits per byte, high nibble
// first; written in lower case, read in either case), and the validators of
// hex and printable-ASCII text. Pure functions, no state.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "velkor.h"

namespace {

constexpr char k_digits[] = "0123456789abcdef";
constexpr int8_t k_not_hex = -1;

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = k_not_hex;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}
constexpr std::array<int8_t, 256> k_hex_value = make_table();

int8_t hex_value(char c) { return k_hex_value[static_cast<unsigned char>(c)]; }

}  // namespace

extern "C" void __bin2hex(char* s, const unsigned char* p, size_t len) noexcept {
  if (!s) return;
  for (size_t i = 0; p && i < len; ++i) {
    *s++ = k_digits[p[i] >> 4];
    *s++ = k_digits[p[i] & 0x0F];
  }
  *s = '\0';
}

extern "C" char* bin2hex(const unsigned char* p, size_t len) noexcept {
  if (len > (SIZE_MAX - 4) / 2) return nullptr;
  size_t size = (2 * len + 1 + 3) & ~static_cast<size_t>(3);  // a multiple of 4
  auto* s = static_cast<char*>(std::calloc(size, 1));
  if (s) __bin2hex(s, p, len);
  return s;
}

// Bytes converted before a failure stay written, as the callers expect.
extern "C" bool hex2bin(unsigned char* p, const char* hexstr, size_t len) noexcept {
  if (!hexstr || (!p && len)) return false;
  while (*hexstr && len) {
    if (!hexstr[1]) return false;  // an odd number of digits
    int8_t hi = hex_value(hexstr[0]), lo = hex_value(hexstr[1]);
    if (hi == k_not_hex || lo == k_not_hex) return false;
    *p++ = static_cast<unsigned char>(hi << 4 | lo);
    hexstr += 2;
    --len;
  }
  return len == 0 && *hexstr == '\0';
}

extern "C" bool _valid_hex(const char* s, const char*, const char*, int) noexcept {
  if (!s) return false;
  for (; *s; ++s)
    if (hex_value(*s) == k_not_hex) return false;
  return true;
}

extern "C" bool _valid_ascii(const char* s, const char*, const char*, int) noexcept {
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (*s < 32 || *s > 126) return false;
  return true;
}

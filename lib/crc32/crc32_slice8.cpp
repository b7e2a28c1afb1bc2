// CRC-32 over the reflected polynomial 0xEDB88320 by slicing-by-8 (Kounavis
// and Berry, "A Systematic Approach to Building High Performance
// Software-based CRC Generators", 2005): eight table lookups per eight
// bytes, with tables built at compile time. The portable fast path.
#include <bit>
#include <cstring>

#include "crc32/crc32_impl.h"

namespace velkor::crc {

namespace {

struct Tables {
  uint32_t t[8][256];
};

// t[0] is the bytewise table; t[k][n] is the CRC of byte n followed by k zeros.
constexpr Tables make_tables() {
  Tables s{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s.t[0][n] = c;
  }
  for (int k = 1; k < 8; k++)
    for (uint32_t n = 0; n < 256; n++) s.t[k][n] = (s.t[k - 1][n] >> 8) ^ s.t[0][s.t[k - 1][n] & 0xFF];
  return s;
}

constexpr Tables S = make_tables();

inline uint32_t le32(const unsigned char* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

}  // namespace

uint32_t slice8_update(uint32_t crc, const unsigned char* p, size_t n) noexcept {
  const auto& t = S.t;
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo = le32(p) ^ crc, hi = le32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace velkor::crc

// Simon128/256 (Beaulieu et al., "The SIMON and SPECK Families of
// Lightweight Block Ciphers", 2013): 64-bit words, 72 rounds, the z4
// constant sequence. The key schedule and one block at a time in plain C++;
// the reference for the vector implementations. Its run time does not depend
// on the data (rotations, AND and XOR only).
#include <bit>
#include <cstring>

#include "simon/simon_impl.h"
#include "velkor.h"

// z0..z4 of the paper, 62 bits each, one bit per element.
const uint64_t Z_VECTOR[310] = {
    1,1,1,1,1,0,1,0,0,0,1,0,0,1,0,1,0,1,1,0,0,0,0,1,1,1,0,0,1,1,0,
    1,1,1,1,1,0,1,0,0,0,1,0,0,1,0,1,0,1,1,0,0,0,0,1,1,1,0,0,1,1,0,
    1,0,0,0,1,1,1,0,1,1,1,1,1,0,0,1,0,0,1,1,0,0,0,0,1,0,1,1,0,1,0,
    1,0,0,0,1,1,1,0,1,1,1,1,1,0,0,1,0,0,1,1,0,0,0,0,1,0,1,1,0,1,0,
    1,0,1,0,1,1,1,1,0,1,1,1,0,0,0,0,0,0,1,1,0,1,0,0,1,0,0,1,1,0,0,
    0,1,0,1,0,0,0,0,1,0,0,0,1,1,1,1,1,1,0,0,1,0,1,1,0,1,1,0,0,1,1,
    1,1,0,1,1,0,1,1,1,0,1,0,1,1,0,0,0,1,1,0,0,1,0,1,1,1,1,0,0,0,0,
    0,0,1,0,0,1,0,0,0,1,0,1,0,0,1,1,1,0,0,1,1,0,1,0,0,0,0,1,1,1,1,
    1,1,0,1,0,0,0,1,1,1,1,0,0,1,1,0,1,0,1,1,0,1,1,0,0,0,1,0,0,0,0,
    0,0,1,0,1,1,1,0,0,0,0,1,1,0,0,1,0,1,0,0,1,0,0,1,1,1,0,1,1,1,1};

namespace {

inline uint64_t load64(const unsigned char* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void store64(unsigned char* p, uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

inline uint64_t f(uint64_t x) noexcept {
  return (std::rotl(x, 1) & std::rotl(x, 8)) ^ std::rotl(x, 2);
}

}  // namespace

void key_schedule(uint64_t* key, uint64_t* dest) noexcept {
  if (!key || !dest) return;
  constexpr const uint64_t* z4 = Z_VECTOR + 4 * 62;
  uint64_t k[4] = {key[0], key[1], key[2], key[3]};  // key may alias dest
  std::memcpy(dest, k, sizeof k);
  for (int i = 0; i < velkor::simon::kRounds - 4; i++) {
    uint64_t tmp = std::rotr(dest[i + 3], 3) ^ dest[i + 1];
    tmp ^= std::rotr(tmp, 1);
    dest[i + 4] = ~dest[i] ^ tmp ^ z4[i % 62] ^ 3;
  }
}

namespace velkor::simon {

void portable_encrypt(const unsigned char* in, unsigned char* out, size_t blocks,
                      const uint64_t* k) noexcept {
  for (size_t b = 0; b < blocks; b++, in += 16, out += 16) {
    uint64_t x = load64(in), y = load64(in + 8);
    for (int i = 0; i < kRounds; i++) {
      uint64_t t = x;
      x = y ^ f(x) ^ k[i];
      y = t;
    }
    store64(out, x);
    store64(out + 8, y);
  }
}

void portable_decrypt(const unsigned char* in, unsigned char* out, size_t blocks,
                      const uint64_t* k) noexcept {
  for (size_t b = 0; b < blocks; b++, in += 16, out += 16) {
    uint64_t x = load64(in), y = load64(in + 8);
    for (int i = kRounds - 1; i >= 0; i--) {
      uint64_t t = y;
      y = x ^ f(y) ^ k[i];
      x = t;
    }
    store64(out, x);
    store64(out + 8, y);
  }
}

}  // namespace velkor::simon

// BLAKE2s compression function of RFC 7693 in portable C++: ten rounds of
// the G mixing function over a 16-word working vector, message words taken
// through the sigma permutation table.
#include <cstring>

#include "crypto/blake2s_impl.h"
#include "crypto/sigma.h"
#include "velkor.h"

namespace velkor::crypto {
namespace {

// Compresses consecutive 64-byte blocks in order, each starting from the chaining value h that the
// previous one left. The outer loop advances the counter, then compress decodes the block, runs g
// over a local v and folds v back into h. The flags f are only read, so they apply to every block
// of a call.
inline uint32_t rotr(uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }
inline uint32_t load_le32(const uint8_t* p) noexcept {
  // Shifts make the result independent of host byte order and alignment: bytes 01 02 03 04 give
  // 0x04030201.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void g(uint32_t v[16], int a, int b, int c, int d, uint32_t x, uint32_t y) noexcept {
  v[a] = v[a] + x + v[b];  // v[b] is ready last
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + y + v[b];
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

void compress(uint32_t h[8], const uint32_t t[2], const uint32_t f[2], const uint8_t* p) noexcept {
  uint32_t m[16], v[16];
  for (int i = 0; i < 16; i++) m[i] = load_le32(p + 4 * i);
  for (int i = 0; i < 8; i++) {
    v[i] = h[i];
    v[i + 8] = blake2s_IV[i];
  }
  v[12] ^= t[0];
  v[13] ^= t[1];
  // An all-ones f[0], as blake2s_final sets it, inverts v[14].
  v[14] ^= f[0];
  v[15] ^= f[1];
#pragma GCC unroll 10
  for (const auto& s : kSigma) {
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; i++) h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

void blake2s_blocks_portable(uint32_t h[8], uint32_t t[2], const uint32_t f[2], const uint8_t* p,
                             std::size_t nblocks, uint32_t inc) noexcept {
  for (; nblocks > 0; nblocks--, p += 64) {
    // Count first: from t = 0 with inc 64, the first block is mixed with 64. With inc 0 the
    // caller's t is used unchanged.
    blake2s_count(t, inc);
    compress(h, t, f, p);
  }
}

}  // namespace velkor::crypto

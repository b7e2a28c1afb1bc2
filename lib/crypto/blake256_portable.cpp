// BLAKE-256 compression function (also BLAKE-224's), final SHA-3
// competition version: 32-bit words, rotations 16/12/8/7, 14 rounds, or 8
// when the caller asks for the reduced variant. Words are big-endian.
#include "crypto/blake_impl.h"

namespace velkor::crypto {
namespace {

// Folds one 64-byte block into the chaining value H. The block is decoded into m, v is filled from
// H, the salted constants and the counter, and round then mixes v through g, taking one kSigma row
// each time. H changes only in the last step, so successive calls chain through it.
constexpr uint32_t kC[16] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0,
                             0x082EFA98, 0xEC4E6C89, 0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C,
                             0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917};

inline uint32_t rotr(uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }
inline uint32_t load_be32(const unsigned char* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Each message word is paired with the constant of its partner's index: for s[0]=3, s[1]=5 the
// first half adds m[3]^kC[5], the second m[5]^kC[3].
inline void g(uint32_t v[16], const uint32_t m[16], const uint8_t* s, int a, int b, int c,
              int d) noexcept {
  v[a] = v[a] + (m[s[0]] ^ kC[s[1]]) + v[b];  // v[b] is ready last
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] += v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + (m[s[1]] ^ kC[s[0]]) + v[b];
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] += v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

inline void round(uint32_t v[16], const uint32_t m[16], const uint8_t* s) noexcept {
  g(v, m, s + 0, 0, 4, 8, 12);
  g(v, m, s + 2, 1, 5, 9, 13);
  g(v, m, s + 4, 2, 6, 10, 14);
  g(v, m, s + 6, 3, 7, 11, 15);
  // Diagonal calls read what all four column calls wrote, so the two groups must not be mixed.
  g(v, m, s + 8, 0, 5, 10, 15);
  g(v, m, s + 10, 1, 6, 11, 12);
  g(v, m, s + 12, 2, 7, 8, 13);
  g(v, m, s + 14, 3, 4, 9, 14);
}

}  // namespace

void blake256_compress_portable(uint32_t H[8], const uint32_t S[4], uint64_t counter,
                                const unsigned char* block, bool full) noexcept {
  uint32_t m[16], v[16];
  for (int i = 0; i < 16; i++) m[i] = load_be32(block + 4 * i);
  const auto t0 = static_cast<uint32_t>(counter), t1 = static_cast<uint32_t>(counter >> 32);
  for (int i = 0; i < 8; i++) v[i] = H[i];
  for (int i = 0; i < 4; i++) v[8 + i] = S[i] ^ kC[i];
  v[12] = t0 ^ kC[4];
  v[13] = t0 ^ kC[5];
  v[14] = t1 ^ kC[6];
  v[15] = t1 ^ kC[7];
#pragma GCC unroll 8
  for (int r = 0; r < 8; r++) round(v, m, kSigma[r]);
  if (full) {
#pragma GCC unroll 6
    // The row index wraps at ten: rounds 8 to 13 take rows 8, 9, 0, 1, 2, 3.
    for (int r = 8; r < 14; r++) round(v, m, kSigma[r % 10]);
  }
  // The four salt words serve twice: S[1] enters both H[1] and H[5].
  for (int i = 0; i < 8; i++) H[i] ^= S[i % 4] ^ v[i] ^ v[i + 8];
}

}  // namespace velkor::crypto

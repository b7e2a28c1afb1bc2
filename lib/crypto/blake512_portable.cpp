// BLAKE-512 compression function (also BLAKE-384's), final SHA-3
// competition version: 64-bit words, rotations 32/25/16/11, 16 rounds.
// Words are big-endian.
#include "crypto/blake_impl.h"

namespace velkor::crypto {
namespace {

// Folds one 128-byte block into the chaining value H. The words are decoded into m, v is set up
// from H, salt, constants and counter, and sixteen passes of round mix it through g before H is
// updated. Nothing persists between calls except H, which the caller carries from block to block.
constexpr uint64_t kC[16] = {
    0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89,
    0x452821E638D01377, 0xBE5466CF34E90C6C, 0xC0AC29B7C97C50DD, 0x3F84D5B5B5470917,
    0x9216D5D98979FB1B, 0xD1310BA698DFB5AC, 0x2FFD72DBD01ADFB7, 0xB8E1AFED6A267E96,
    0xBA7C9045F12C7F99, 0x24A19947B3916CF7, 0x0801F2E2858EFC16, 0x636920D871574E69};

// Keep n between 1 and 63, since a shift by 64 would be undefined.
inline uint64_t rotr(uint64_t x, int n) noexcept { return (x >> n) | (x << (64 - n)); }
inline uint64_t load_be64(const unsigned char* p) noexcept {
  uint64_t x = 0;
  // Earlier bytes move up by eight each step, so p[0] ends as the top byte.
  for (int i = 0; i < 8; i++) x = (x << 8) | p[i];
  return x;
}

inline void g(uint64_t v[16], const uint64_t m[16], const uint8_t* s, int a, int b, int c,
              int d) noexcept {
  v[a] = v[a] + (m[s[0]] ^ kC[s[1]]) + v[b];  // v[b] is ready last
  v[d] = rotr(v[d] ^ v[a], 32);
  v[c] += v[d];
  v[b] = rotr(v[b] ^ v[c], 25);
  // The index pair is swapped against the first half, so both words and both constants are used
  // once per call.
  v[a] = v[a] + (m[s[1]] ^ kC[s[0]]) + v[b];
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] += v[d];
  v[b] = rotr(v[b] ^ v[c], 11);
}

inline void round(uint64_t v[16], const uint64_t m[16], const uint8_t* s) noexcept {
  g(v, m, s + 0, 0, 4, 8, 12);
  g(v, m, s + 2, 1, 5, 9, 13);
  g(v, m, s + 4, 2, 6, 10, 14);
  g(v, m, s + 6, 3, 7, 11, 15);
  g(v, m, s + 8, 0, 5, 10, 15);
  g(v, m, s + 10, 1, 6, 11, 12);
  g(v, m, s + 12, 2, 7, 8, 13);
  g(v, m, s + 14, 3, 4, 9, 14);
}

}  // namespace

void blake512_compress_portable(uint64_t H[8], const uint64_t S[4], uint64_t counter_lo,
                                uint64_t counter_hi, const unsigned char* block) noexcept {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; i++) m[i] = load_be64(block + 8 * i);
  for (int i = 0; i < 8; i++) v[i] = H[i];
  for (int i = 0; i < 4; i++) v[8 + i] = S[i] ^ kC[i];
  // Each counter half goes into two words; with a zero counter v[12] to v[15] are just kC[4] to
  // kC[7].
  v[12] = counter_lo ^ kC[4];
  v[13] = counter_lo ^ kC[5];
  v[14] = counter_hi ^ kC[6];
  v[15] = counter_hi ^ kC[7];
#pragma GCC unroll 16
  // Rounds 10 to 15 reuse rows 0 to 5.
  for (int r = 0; r < 16; r++) round(v, m, kSigma[r % 10]);
  for (int i = 0; i < 8; i++) H[i] ^= S[i % 4] ^ v[i] ^ v[i + 8];
}

}  // namespace velkor::crypto

// SHA-256 compression function of FIPS 180-4 in portable C++: the message
// schedule is kept as a rolling window of 16 words, the 64 rounds are
// unrolled by eight so that the working variables rotate by renaming.
#include <cstring>

#include "crypto/sha256_impl.h"
#include "velkor.h"

namespace velkor::crypto {
namespace {

inline uint32_t rotr(uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }
inline uint32_t load_be32(const unsigned char* p) noexcept {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t bsig0(uint32_t x) noexcept { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t bsig1(uint32_t x) noexcept { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t ssig0(uint32_t x) noexcept { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t ssig1(uint32_t x) noexcept { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

// One round; the caller rotates the roles of a..h.
inline void round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                  uint32_t g, uint32_t& h, uint32_t kw) noexcept {
  const uint32_t t1 = h + bsig1(e) + (g ^ (e & (f ^ g))) + kw;  // Ch(e, f, g)
  const uint32_t t2 = bsig0(a) + ((a & b) | (c & (a | b)));     // Maj(a, b, c)
  d += t1;
  h = t1 + t2;
}

void compress(uint32_t s[8], const unsigned char* p) noexcept {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    if (i >= 16)
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) {
        const int t = (i + j) & 15;
        w[t] += ssig1(w[(t + 14) & 15]) + w[(t + 9) & 15] + ssig0(w[(t + 1) & 15]);
      }
    const uint32_t* k = sha256_k + i;
    const uint32_t* x = w + (i & 15);
    round(a, b, c, d, e, f, g, h, k[0] + x[0]);
    round(h, a, b, c, d, e, f, g, k[1] + x[1]);
    round(g, h, a, b, c, d, e, f, k[2] + x[2]);
    round(f, g, h, a, b, c, d, e, k[3] + x[3]);
    round(e, f, g, h, a, b, c, d, k[4] + x[4]);
    round(d, e, f, g, h, a, b, c, k[5] + x[5]);
    round(c, d, e, f, g, h, a, b, k[6] + x[6]);
    round(b, c, d, e, f, g, h, a, k[7] + x[7]);
  }
  s[0] += a; s[1] += b; s[2] += c; s[3] += d;
  s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

}  // namespace

void sha256_blocks_portable(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept {
  for (; nblocks > 0; nblocks--, p += 64) compress(h, p);
}

}  // namespace velkor::crypto

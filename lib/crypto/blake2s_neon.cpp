// BLAKE2s compression function of RFC 7693 with NEON on ARM: the working
// vector is four rows of four words, the four G functions of a step run side
// by side and diagonal steps rotate rows into columns and back. Rotation by
// 16 is a half-word swap, the others a shift and a shift-insert. Chosen at
// run time (see blake2s.cpp: the fastest of the supported variants).
#if defined(__aarch64__) || defined(__ARM_NEON)
#include <arm_neon.h>

#include <cstring>

#include "crypto/blake2s_impl.h"
#include "crypto/sigma.h"
#include "velkor.h"

namespace velkor::crypto {
namespace {

template <int N>
inline uint32x4_t rotr(uint32x4_t x) noexcept {
  if constexpr (N == 16) {
    return vreinterpretq_u32_u16(vrev32q_u16(vreinterpretq_u16_u32(x)));
  } else {
    return vsriq_n_u32(vshlq_n_u32(x, 32 - N), x, N);
  }
}

inline void g(uint32x4_t& a, uint32x4_t& b, uint32x4_t& c, uint32x4_t& d, uint32x4_t x,
              uint32x4_t y) noexcept {
  a = vaddq_u32(vaddq_u32(a, x), b);
  d = rotr<16>(veorq_u32(d, a));
  c = vaddq_u32(c, d);
  b = rotr<12>(veorq_u32(b, c));
  a = vaddq_u32(vaddq_u32(a, y), b);
  d = rotr<8>(veorq_u32(d, a));
  c = vaddq_u32(c, d);
  b = rotr<7>(veorq_u32(b, c));
}

inline uint32x4_t gather(const uint32_t* m, const uint8_t* s, int i0, int i1, int i2, int i3) noexcept {
  const uint32_t w[4] = {m[s[i0]], m[s[i1]], m[s[i2]], m[s[i3]]};
  return vld1q_u32(w);
}

void compress(uint32x4_t& h0, uint32x4_t& h1, const uint32_t t[2], const uint32_t f[2],
              const uint8_t* p) noexcept {
  uint32_t m[16];
  std::memcpy(m, p, sizeof m);  // little-endian words on little-endian ARM
  const uint32_t tf[4] = {t[0], t[1], f[0], f[1]};
  uint32x4_t a = h0, b = h1, c = vld1q_u32(blake2s_IV);
  uint32x4_t d = veorq_u32(vld1q_u32(blake2s_IV + 4), vld1q_u32(tf));
#pragma GCC unroll 10
  for (int r = 0; r < 10; r++) {
    const uint8_t* s = kSigma[r];
    g(a, b, c, d, gather(m, s, 0, 2, 4, 6), gather(m, s, 1, 3, 5, 7));
    // Diagonals into columns with row b fixed (see blake2s_sse41.cpp).
    a = vextq_u32(a, a, 3);
    d = vextq_u32(d, d, 2);
    c = vextq_u32(c, c, 1);
    g(a, b, c, d, gather(m, s, 14, 8, 10, 12), gather(m, s, 15, 9, 11, 13));
    a = vextq_u32(a, a, 1);
    d = vextq_u32(d, d, 2);
    c = vextq_u32(c, c, 3);
  }
  h0 = veorq_u32(h0, veorq_u32(a, c));
  h1 = veorq_u32(h1, veorq_u32(b, d));
}

}  // namespace

void blake2s_blocks_neon(uint32_t h[8], uint32_t t[2], const uint32_t f[2], const uint8_t* p,
                         std::size_t nblocks, uint32_t inc) noexcept {
  uint32x4_t h0 = vld1q_u32(h), h1 = vld1q_u32(h + 4);
  for (; nblocks > 0; nblocks--, p += 64) {
    blake2s_count(t, inc);
    compress(h0, h1, t, f, p);
  }
  vst1q_u32(h, h0);
  vst1q_u32(h + 4, h1);
}

}  // namespace velkor::crypto
#endif

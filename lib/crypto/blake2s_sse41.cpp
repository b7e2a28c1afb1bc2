// BLAKE2s compression function of RFC 7693 with SSE4.1 on x86-64: the
// row-wise round of blake2s_rows_x86.h, message words gathered four at a
// time straight from the block. Chosen at run time (see blake2s.cpp).
#if defined(__x86_64__)
#include <cstring>

#include "crypto/blake2s_impl.h"
#include "crypto/blake2s_rows_x86.h"
#include "crypto/sigma.h"

namespace velkor::crypto {
namespace {

// Read straight from the block: copying it to the stack first would make
// every narrow load wait on a wide store.
VELKOR_SSE41 int word(const uint8_t* p, int i) {
  int w;
  std::memcpy(&w, p + 4 * i, 4);  // little-endian words on x86
  return w;
}
// Message words s[i0], s[i1], s[i2], s[i3] of the permutation s, column 0 first.
VELKOR_SSE41 __m128i gather(const uint8_t* p, const uint8_t* s, int i0, int i1, int i2, int i3) {
  return _mm_set_epi32(word(p, s[i3]), word(p, s[i2]), word(p, s[i1]), word(p, s[i0]));
}

VELKOR_SSE41 void compress(__m128i& h0, __m128i& h1, const uint32_t t[2], const uint32_t f[2],
                           const uint8_t* p) {
  __m128i a = h0, b = h1, c, d;
  rows::start(c, d, t, f);
#pragma GCC unroll 10
  for (int r = 0; r < 10; r++) {
    const uint8_t* s = kSigma[r];
    rows::round(a, b, c, d, gather(p, s, 0, 2, 4, 6), gather(p, s, 1, 3, 5, 7),
                gather(p, s, 14, 8, 10, 12), gather(p, s, 15, 9, 11, 13));
  }
  rows::finish(h0, h1, a, b, c, d);
}

}  // namespace

__attribute__((target("sse4.1"))) void blake2s_blocks_sse41(uint32_t h[8], uint32_t t[2],
                                                             const uint32_t f[2], const uint8_t* p,
                                                             std::size_t nblocks,
                                                             uint32_t inc) noexcept {
  __m128i h0, h1;
  rows::load(h, h0, h1);
  for (; nblocks > 0; nblocks--, p += 64) {
    blake2s_count(t, inc);
    compress(h0, h1, t, f, p);
  }
  rows::store(h, h0, h1);
}

}  // namespace velkor::crypto
#endif

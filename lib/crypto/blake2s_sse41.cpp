// BLAKE2s compression function of RFC 7693 with 128-bit vectors on x86-64:
// the 16-word working vector is four rows of four words, the four G
// functions of a step run side by side, diagonal steps rotate the rows into
// columns and back. Rotations by 16 and 8 are byte shuffles. One body,
// entered from an SSE4.1 function and from an AVX2 one (the same algorithm,
// coded with VEX three-operand instructions: a single message has no more
// parallelism to give wider vectors). Chosen at run time.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#include "crypto/blake2s_impl.h"
#include "crypto/sigma.h"
#include "velkor.h"

namespace velkor::crypto {
namespace {

#define VELKOR_SSE41 __attribute__((target("sse4.1"), always_inline)) inline

VELKOR_SSE41 __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
VELKOR_SSE41 __m128i rotr8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
template <int N>
VELKOR_SSE41 __m128i rotr(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, N), _mm_slli_epi32(x, 32 - N));
}

// Half a G on all four columns (or diagonals): x, y are the message words.
VELKOR_SSE41 void g(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i x, __m128i y) {
  a = _mm_add_epi32(_mm_add_epi32(a, x), b);  // b comes last: add it last
  d = rotr16(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotr<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(_mm_add_epi32(a, y), b);
  d = rotr8(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotr<7>(_mm_xor_si128(b, c));
}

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
  __m128i a = h0, b = h1;
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blake2s_IV));
  __m128i d = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blake2s_IV + 4)),
                            _mm_set_epi32(static_cast<int>(f[1]), static_cast<int>(f[0]),
                                          static_cast<int>(t[1]), static_cast<int>(t[0])));
#pragma GCC unroll 10
  for (int r = 0; r < 10; r++) {
    const uint8_t* s = kSigma[r];
    g(a, b, c, d, gather(p, s, 0, 2, 4, 6), gather(p, s, 1, 3, 5, 7));
    // Diagonals into columns. Row b stays: it is the last value of G, so
    // moving it would lengthen the critical path; the others are ready
    // earlier. Column j of b then holds v[4 + j], which belongs to the
    // diagonal G numbered (j + 3) % 4: message words follow that order.
    a = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 1, 0, 3));
    d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
    c = _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 3, 2, 1));
    g(a, b, c, d, gather(p, s, 14, 8, 10, 12), gather(p, s, 15, 9, 11, 13));
    a = _mm_shuffle_epi32(a, _MM_SHUFFLE(0, 3, 2, 1));
    d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
    c = _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 1, 0, 3));
  }
  h0 = _mm_xor_si128(h0, _mm_xor_si128(a, c));
  h1 = _mm_xor_si128(h1, _mm_xor_si128(b, d));
}

VELKOR_SSE41 void blocks(uint32_t h[8], uint32_t t[2], const uint32_t f[2], const uint8_t* p,
                         std::size_t nblocks, uint32_t inc) {
  __m128i h0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  for (; nblocks > 0; nblocks--, p += 64) {
    blake2s_count(t, inc);
    compress(h0, h1, t, f, p);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), h0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), h1);
}

#undef VELKOR_SSE41

}  // namespace

__attribute__((target("sse4.1"))) void blake2s_blocks_sse41(uint32_t h[8], uint32_t t[2],
                                                             const uint32_t f[2], const uint8_t* p,
                                                             std::size_t nblocks,
                                                             uint32_t inc) noexcept {
  blocks(h, t, f, p, nblocks, inc);
}

__attribute__((target("avx2"))) void blake2s_blocks_avx2(uint32_t h[8], uint32_t t[2],
                                                          const uint32_t f[2], const uint8_t* p,
                                                          std::size_t nblocks, uint32_t inc) noexcept {
  blocks(h, t, f, p, nblocks, inc);
}

}  // namespace velkor::crypto
#endif

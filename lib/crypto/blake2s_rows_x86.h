// The row-wise BLAKE2s round on 128-bit x86-64 vectors, shared by the SSE4.1
// and AVX2 compressions (which differ in how they gather message words):
// four rows of four words, the four G functions of a step side by side,
// diagonal steps rotating rows into columns and back. Every helper is
// compiled for SSE4.1 and inlined into its caller, whose target may be wider.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#include "velkor.h"

#define VELKOR_SSE41 __attribute__((target("sse4.1"), always_inline)) inline

namespace velkor::crypto::rows {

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

// G on all four columns (or diagonals) at once; x, y are the message words.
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

// One round. x0, y0: the column words s[0,2,4,6] and s[1,3,5,7]; x1, y1:
// the diagonal words s[14,8,10,12] and s[15,9,11,13]. Row b stays in place:
// it is the last value of G, so moving it would lengthen the critical path.
// Column j of b then holds v[4 + j], which belongs to the diagonal G
// numbered (j + 3) % 4: hence the order of the diagonal words.
VELKOR_SSE41 void round(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i x0, __m128i y0,
                        __m128i x1, __m128i y1) {
  g(a, b, c, d, x0, y0);
  a = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 1, 0, 3));
  d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
  c = _mm_shuffle_epi32(c, _MM_SHUFFLE(0, 3, 2, 1));
  g(a, b, c, d, x1, y1);
  a = _mm_shuffle_epi32(a, _MM_SHUFFLE(0, 3, 2, 1));
  d = _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2));
  c = _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 1, 0, 3));
}

// The working rows c, d for one block: the IV, counter and flags.
VELKOR_SSE41 void start(__m128i& c, __m128i& d, const uint32_t t[2], const uint32_t f[2]) {
  c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blake2s_IV));
  d = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blake2s_IV + 4)),
                    _mm_set_epi32(static_cast<int>(f[1]), static_cast<int>(f[0]),
                                  static_cast<int>(t[1]), static_cast<int>(t[0])));
}

// The chaining value in two rows, and back.
VELKOR_SSE41 void load(const uint32_t h[8], __m128i& h0, __m128i& h1) {
  h0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
}
VELKOR_SSE41 void store(uint32_t h[8], __m128i h0, __m128i h1) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), h0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), h1);
}
// The end of a compression: the working rows folded into the chaining value.
VELKOR_SSE41 void finish(__m128i& h0, __m128i& h1, __m128i a, __m128i b, __m128i c, __m128i d) {
  h0 = _mm_xor_si128(h0, _mm_xor_si128(a, c));
  h1 = _mm_xor_si128(h1, _mm_xor_si128(b, d));
}

}  // namespace velkor::crypto::rows

#endif

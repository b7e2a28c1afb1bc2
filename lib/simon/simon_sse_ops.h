// The Simon128/256 vector operations on 128-bit SSE registers (two blocks per
// vector), for simon_simd.h. Included by the SSE4.1 file and, as the half
// width for the last blocks, by the AVX2 file, each after selecting its
// instruction set with #pragma GCC target.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

struct SseOps {
  using V = __m128i;
  static constexpr size_t L = 2;
  static void load(const unsigned char* p, V& x, V& y) {
    V a = _mm_loadu_si128(reinterpret_cast<const V*>(p));
    V b = _mm_loadu_si128(reinterpret_cast<const V*>(p + 16));
    x = _mm_unpacklo_epi64(a, b);
    y = _mm_unpackhi_epi64(a, b);
  }
  static void store(unsigned char* p, V x, V y) {
    _mm_storeu_si128(reinterpret_cast<V*>(p), _mm_unpacklo_epi64(x, y));
    _mm_storeu_si128(reinterpret_cast<V*>(p + 16), _mm_unpackhi_epi64(x, y));
  }
  static V dup(uint64_t k) { return _mm_set1_epi64x(static_cast<long long>(k)); }
  // S^1 twice gives S^2 with one shift fewer than shifting by 2.
  static V rotl1(V x) { return _mm_or_si128(_mm_add_epi64(x, x), _mm_srli_epi64(x, 63)); }
  static V mix(V x, V y, V k) {
    const V rot8 = _mm_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
    V r1 = rotl1(x);
    V r2 = rotl1(r1);
    V r8 = _mm_shuffle_epi8(x, rot8);
    return _mm_xor_si128(_mm_xor_si128(_mm_and_si128(r1, r8), r2), _mm_xor_si128(y, k));
  }
};

}  // namespace

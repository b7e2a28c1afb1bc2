// The Simon128/256 vector operations on 256-bit AVX2 registers (four blocks
// per vector, 128-bit SseOps for the last two), for simon_simd.h. Included by
// the AVX2 file and, for its loads and stores, by the AVX-512 file, each
// after selecting its instruction set with #pragma GCC target.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "simon/simon_sse_ops.h"

namespace {

struct AvxOps {
  using V = __m256i;
  using Half = SseOps;
  static constexpr size_t L = 4;
  // Two loads of [x y x y] give x and y words of four blocks (in the lane
  // order 0 2 1 3, which store undoes).
  static void load(const unsigned char* p, V& x, V& y) {
    V a = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
    V b = _mm256_loadu_si256(reinterpret_cast<const V*>(p + 32));
    x = _mm256_unpacklo_epi64(a, b);
    y = _mm256_unpackhi_epi64(a, b);
  }
  static void store(unsigned char* p, V x, V y) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), _mm256_unpacklo_epi64(x, y));
    _mm256_storeu_si256(reinterpret_cast<V*>(p + 32), _mm256_unpackhi_epi64(x, y));
  }
  static V dup(uint64_t k) { return _mm256_set1_epi64x(static_cast<long long>(k)); }
  static V rotl1(V x) { return _mm256_or_si256(_mm256_add_epi64(x, x), _mm256_srli_epi64(x, 63)); }
  static V mix(V x, V y, V k) {
    const V rot8 = _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14,
                                    7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
    V r1 = rotl1(x);
    V r2 = rotl1(r1);  // one shift fewer than shifting by 2
    V r8 = _mm256_shuffle_epi8(x, rot8);
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_and_si256(r1, r8), r2), _mm256_xor_si256(y, k));
  }
};

}  // namespace

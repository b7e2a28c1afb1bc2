// Simon128/256 with AVX2: four blocks per 256-bit vector, sixteen in flight.
// The rotation by 8 is a byte shuffle, the others an add, a shift and an
// OR. The last two blocks of a call go through 128-bit vectors.
// Runs in constant time (no data-dependent branches or lookups).
#if defined(__x86_64__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "simon/simon_simd.h"
#include "simon/simon_sse_ops.h"

namespace {

struct Avx2 {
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

namespace velkor::simon {

void avx2_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<Avx2, true>(in, out, blocks, k);
}

void avx2_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<Avx2, false>(in, out, blocks, k);
}

}  // namespace velkor::simon

#pragma GCC pop_options

#endif

// Simon128/256 with SSE4.1: two blocks per 128-bit vector, eight in flight.
// The rotation by 8 is a byte shuffle, the others two shifts and an OR.
// Runs in constant time (no data-dependent branches or lookups).
#if defined(__x86_64__)

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("sse4.1")

#include "simon/simon_simd.h"

namespace {

struct Sse41 {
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
  static V mix(V x, V y, V k) {
    const V rot8 = _mm_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
    V r1 = _mm_or_si128(_mm_add_epi64(x, x), _mm_srli_epi64(x, 63));
    V r2 = _mm_or_si128(_mm_slli_epi64(x, 2), _mm_srli_epi64(x, 62));
    V r8 = _mm_shuffle_epi8(x, rot8);
    return _mm_xor_si128(_mm_xor_si128(_mm_and_si128(r1, r8), r2), _mm_xor_si128(y, k));
  }
};

}  // namespace

namespace velkor::simon {

void sse41_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<Sse41, true>(in, out, blocks, k);
}

void sse41_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<Sse41, false>(in, out, blocks, k);
}

}  // namespace velkor::simon

#pragma GCC pop_options

#endif

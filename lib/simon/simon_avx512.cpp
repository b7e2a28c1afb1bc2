// Simon128/256 with AVX-512: eight blocks per 512-bit vector, thirty-two in
// flight. Rotations are single instructions and f(x) ^ y ^ k is two
// three-input logic operations; the last blocks of a call go through 256-
// and 128-bit registers the same way. Runs in constant time.
#if defined(__x86_64__)

#include <immintrin.h>

// Every function from here to the end of the file, the shared kernel's
// included, is compiled for this instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx2")
#endif
// g++ 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which
// -Wuninitialized reports inside the header (GCC PR 105593).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "simon/simon_avx_ops.h"
#include "simon/simon_simd.h"

namespace {

// The same on 128- and 256-bit registers (AVX-512VL), for the last blocks:
// the loads and stores of the SSE and AVX2 paths, this path's mix.
struct Avx512Xmm : SseOps {
  static V mix(V x, V y, V k) {
    V f =
        _mm_ternarylogic_epi64(_mm_rol_epi64(x, 1), _mm_rol_epi64(x, 8), _mm_rol_epi64(x, 2), 0x6a);
    return _mm_ternarylogic_epi64(f, y, k, 0x96);
  }
};

struct Avx512Ymm : AvxOps {
  using Half = Avx512Xmm;
  static V mix(V x, V y, V k) {
    V f = _mm256_ternarylogic_epi64(_mm256_rol_epi64(x, 1), _mm256_rol_epi64(x, 8),
                                    _mm256_rol_epi64(x, 2), 0x6a);
    return _mm256_ternarylogic_epi64(f, y, k, 0x96);
  }
};

struct Avx512 {
  using V = __m512i;
  using Half = Avx512Ymm;
  static constexpr size_t L = 8;
  static void load(const unsigned char* p, V& x, V& y) {
    V a = _mm512_loadu_si512(p);
    V b = _mm512_loadu_si512(p + 64);
    x = _mm512_unpacklo_epi64(a, b);
    y = _mm512_unpackhi_epi64(a, b);
  }
  static void store(unsigned char* p, V x, V y) {
    _mm512_storeu_si512(p, _mm512_unpacklo_epi64(x, y));
    _mm512_storeu_si512(p + 64, _mm512_unpackhi_epi64(x, y));
  }
  static V dup(uint64_t k) { return _mm512_set1_epi64(static_cast<long long>(k)); }
  // 0x6a: (a & b) ^ c; 0x96: a ^ b ^ c.
  static V mix(V x, V y, V k) {
    V f = _mm512_ternarylogic_epi64(_mm512_rol_epi64(x, 1), _mm512_rol_epi64(x, 8),
                                    _mm512_rol_epi64(x, 2), 0x6a);
    return _mm512_ternarylogic_epi64(f, y, k, 0x96);
  }
};

}  // namespace

namespace velkor::simon {

void avx512_encrypt(const unsigned char* in, unsigned char* out, size_t blocks,
                    const uint64_t* k) noexcept {
  simd_run<Avx512, true>(in, out, blocks, k);
}

void avx512_decrypt(const unsigned char* in, unsigned char* out, size_t blocks,
                    const uint64_t* k) noexcept {
  simd_run<Avx512, false>(in, out, blocks, k);
}

}  // namespace velkor::simon

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

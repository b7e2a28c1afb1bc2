// Simon128/256 with AVX2: four blocks per 256-bit vector, sixteen in flight.
// The rotation by 8 is a byte shuffle, the others an add, a shift and an
// OR. The last two blocks of a call go through 128-bit vectors.
// Runs in constant time (no data-dependent branches or lookups).
#if defined(__x86_64__)

#include <immintrin.h>

// Every function from here to the end of the file, the shared kernel's
// included, is compiled for this instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "simon/simon_simd.h"
#include "simon/simon_avx_ops.h"


namespace velkor::simon {

void avx2_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<AvxOps, true>(in, out, blocks, k);
}

void avx2_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<AvxOps, false>(in, out, blocks, k);
}

}  // namespace velkor::simon

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

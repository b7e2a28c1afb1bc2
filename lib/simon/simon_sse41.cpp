// Simon128/256 with SSE4.1: two blocks per 128-bit vector, eight in flight.
// The rotation by 8 is a byte shuffle, the others an add, a shift and an OR.
// Runs in constant time (no data-dependent branches or lookups).
#if defined(__x86_64__)

#include <immintrin.h>

// Every function from here to the end of the file, the shared kernel's
// included, is compiled for this instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

#include "simon/simon_simd.h"
#include "simon/simon_sse_ops.h"

namespace velkor::simon {

void sse41_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<SseOps, true>(in, out, blocks, k);
}

void sse41_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<SseOps, false>(in, out, blocks, k);
}

}  // namespace velkor::simon

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

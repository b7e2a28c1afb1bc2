// Internal interface of the BLAKE compressions (final SHA-3 competition
// version). Each compresses one block into a chaining value with salt S and
// the bit counter of that block (0 for a block holding padding only).
#pragma once

#include <cstdint>

#include "crypto/sigma.h"

namespace velkor::crypto {

// BLAKE-224/256: 64-byte block; rounds 8..13 run only when `full` is set.
void blake256_compress_portable(uint32_t H[8], const uint32_t S[4], uint64_t counter,
                                const unsigned char* block, bool full) noexcept;
// BLAKE-384/512: 128-byte block, 16 rounds; the counter is 128 bits (hi:lo).
void blake512_compress_portable(uint64_t H[8], const uint64_t S[4], uint64_t counter_lo,
                                uint64_t counter_hi, const unsigned char* block) noexcept;

}  // namespace velkor::crypto

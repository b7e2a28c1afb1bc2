// Internal interface of the SHA-256 compressions: each variant compresses
// whole 64-byte blocks into a chaining value; sha2.cpp does the buffering,
// padding and the exported functions on top of whichever variant is active.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/variant.h"

namespace velkor::crypto {

using Sha256Blocks = void (*)(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept;

void sha256_blocks_portable(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept;
#if defined(__x86_64__)
void sha256_blocks_shani(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept;
#endif
#if defined(__aarch64__)
void sha256_blocks_armv8(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept;
#endif

// The variants: "portable", then "shani" (x86-64) or "armv8" (arm64).
VariantSet<Sha256Blocks>& sha256_variants() noexcept;

}  // namespace velkor::crypto

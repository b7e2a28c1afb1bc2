// Internal interface of the SHA-256 compressions: each variant compresses
// whole 64-byte blocks into a chaining value; sha2.cpp does the buffering,
// padding and the exported functions on top of whichever variant is active.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velkor::crypto {

using Sha256Blocks = void (*)(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept;

struct Sha256Impl {
  const char* name;
  bool (*supported)() noexcept;
  Sha256Blocks blocks;
};

void sha256_blocks_portable(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept;
#if defined(__x86_64__)
void sha256_blocks_shani(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept;
#endif
#if defined(__aarch64__)
void sha256_blocks_armv8(uint32_t h[8], const unsigned char* p, std::size_t nblocks) noexcept;
#endif

// The implementations, best first: "shani" (x86-64) or "armv8" (arm64),
// then "portable". The best supported one is used from the first call on;
// tests and benchmarks switch with sha256_use() and back with
// sha256_use_best().
std::span<const Sha256Impl> sha256_impls() noexcept;
const Sha256Impl& sha256_active() noexcept;
bool sha256_use(std::string_view name) noexcept;
void sha256_use_best() noexcept;

}  // namespace velkor::crypto

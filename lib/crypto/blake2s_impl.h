// Internal interface of the BLAKE2s compressions (RFC 7693). A variant
// compresses `nblocks` consecutive 64-byte blocks; before each block it adds
// `inc` to the byte counter t (64 while absorbing, 0 when the caller has set
// the counter itself). blake2s.cpp does the buffering and the exported
// functions on top of whichever variant is active.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velkor::crypto {

using Blake2sBlocks = void (*)(uint32_t h[8], uint32_t t[2], const uint32_t f[2],
                               const uint8_t* p, std::size_t nblocks, uint32_t inc) noexcept;

struct Blake2sImpl {
  const char* name;
  bool (*supported)() noexcept;
  Blake2sBlocks blocks;
};

void blake2s_blocks_portable(uint32_t h[8], uint32_t t[2], const uint32_t f[2], const uint8_t* p,
                             std::size_t nblocks, uint32_t inc) noexcept;
#if defined(__x86_64__)
void blake2s_blocks_sse41(uint32_t h[8], uint32_t t[2], const uint32_t f[2], const uint8_t* p,
                          std::size_t nblocks, uint32_t inc) noexcept;
void blake2s_blocks_avx2(uint32_t h[8], uint32_t t[2], const uint32_t f[2], const uint8_t* p,
                         std::size_t nblocks, uint32_t inc) noexcept;
#endif
#if defined(__aarch64__) || defined(__ARM_NEON)
void blake2s_blocks_neon(uint32_t h[8], uint32_t t[2], const uint32_t f[2], const uint8_t* p,
                         std::size_t nblocks, uint32_t inc) noexcept;
#endif

// The implementations: "avx2" and "sse41" (x86-64) or "neon" (ARM), and
// "portable". The one used from the first call on is the fastest in a short
// timed trial (see blake2s.cpp); tests and benchmarks switch with
// blake2s_use() and back with blake2s_use_best().
std::span<const Blake2sImpl> blake2s_impls() noexcept;
const Blake2sImpl& blake2s_active() noexcept;
bool blake2s_use(std::string_view name) noexcept;
void blake2s_use_best() noexcept;

// Adds n to the 64-bit counter held as two words, low first.
inline void blake2s_count(uint32_t t[2], uint32_t n) noexcept {
  t[0] += n;
  t[1] += t[0] < n;
}

}  // namespace velkor::crypto

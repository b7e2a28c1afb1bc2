// Internal interface of the Simon unit: the block functions of each
// implementation and the run-time choice between them.
//
// A block function processes `blocks` independent 16-byte blocks (x in bytes
// 0-7, y in bytes 8-15, little-endian) from `in` to `out`, which may be
// equal, with the 72 round keys `k`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velkor::simon {

constexpr int kRounds = 72;

using BlockFn = void (*)(const unsigned char* in, unsigned char* out, size_t blocks,
                         const uint64_t* k) noexcept;

struct Impl {
  const char* name;
  bool (*supported)() noexcept;
  BlockFn encrypt;
  BlockFn decrypt;
};

void portable_encrypt(const unsigned char* in, unsigned char* out, size_t blocks,
                      const uint64_t* k) noexcept;
void portable_decrypt(const unsigned char* in, unsigned char* out, size_t blocks,
                      const uint64_t* k) noexcept;

#if defined(__x86_64__)
void avx512_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept;
void avx512_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept;
void avx2_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept;
void avx2_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept;
void sse41_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept;
void sse41_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept;
#endif
// The NEON path: always on arm64; on 32-bit ARM also when the build's
// baseline has no NEON (Debian's armhf), g++ then compiling just that file
// for NEON, chosen at run time on CPUs that have it.
#if defined(__aarch64__) || defined(__ARM_NEON) || (defined(__arm__) && !defined(__clang__))
#define VELKOR_SIMON_NEON 1
#endif

#if defined(VELKOR_SIMON_NEON)
void neon_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept;
void neon_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept;
#endif

std::span<const Impl> impls() noexcept;
bool use(std::string_view name) noexcept;
void use_best() noexcept;
const Impl& active() noexcept;

}  // namespace velkor::simon

// Internal interface of the AES unit: the block functions of each
// implementation and the run-time choice between them.
//
// A block function processes `blocks` independent 16-byte blocks from `in` to
// `out` (which may be equal) with the FIPS-197 expanded key `w` of `nr`
// rounds, laid out as aes_key_expansion writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velkor::aes {

using BlockFn = void (*)(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                         int nr) noexcept;

struct Impl {
  const char* name;
  bool (*supported)() noexcept;
  BlockFn encrypt;
  BlockFn decrypt;
};

void reference_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                       int nr) noexcept;
void reference_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                       int nr) noexcept;

// Round tables: the portable path (not constant-time).
void tables_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                    int nr) noexcept;
void tables_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                    int nr) noexcept;

#if defined(__x86_64__)
void vaes_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                  int nr) noexcept;
void vaes_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                  int nr) noexcept;
void aesni_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                   int nr) noexcept;
void aesni_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                   int nr) noexcept;
#endif
#if defined(__aarch64__)
void armv8_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                   int nr) noexcept;
void armv8_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                   int nr) noexcept;
#endif

// Every implementation compiled in, best first; use() selects one by name
// ("vaes", "aesni", "armv8", "tables", "reference") and returns false when the CPU lacks it.
std::span<const Impl> impls() noexcept;
bool use(std::string_view name) noexcept;
void use_best() noexcept;
const Impl& active() noexcept;

}  // namespace velkor::aes

// The exported AES block functions and the run-time choice of the
// implementation behind them. The best implementation the CPU supports is
// picked at the first call and kept; tests switch with velkor::aes::use().
//
// Threads: the choice is one atomic pointer; the block functions read only
// Nr and the caller's expanded key, so they may run in many threads at once.
#include "aes/aes_impl.h"
#include "cpu/dispatch.h"
#include "cpu/features.h"
#include "velkor.h"

namespace velkor::aes {

namespace {

constexpr Impl kImpls[] = {
#if defined(__x86_64__)
    {"vaes", cpu::x86_vaes512, vaes_encrypt, vaes_decrypt},
    {"aesni", cpu::x86_aesni, aesni_encrypt, aesni_decrypt},
#endif
#if defined(__aarch64__)
    {"armv8", cpu::arm64_aes, armv8_encrypt, armv8_decrypt},
#endif
    {"tables", always_supported, tables_encrypt, tables_decrypt},
    {"reference", always_supported, reference_encrypt, reference_decrypt},
};

Dispatch<Impl> g_dispatch{kImpls};

}  // namespace

std::span<const Impl> impls() noexcept { return g_dispatch.all(); }
bool use(std::string_view name) noexcept { return g_dispatch.use(name); }
void use_best() noexcept { g_dispatch.reset(); }
const Impl& active() noexcept { return g_dispatch.get(); }

}  // namespace velkor::aes

namespace {

// ceil(len / 16) without overflow for len near 2^32.
size_t block_count(uint32_t len) noexcept { return (static_cast<size_t>(len) + 15) / 16; }

}  // namespace

void aes_cipher(uint32_t len, uint8_t* in, uint8_t* out, uint8_t* w) noexcept {
  if (len && in && out && w) velkor::aes::active().encrypt(in, out, block_count(len), w, Nr);
}

void aes_inv_cipher(uint32_t len, uint8_t* in, uint8_t* out, uint8_t* w) noexcept {
  if (len && in && out && w) velkor::aes::active().decrypt(in, out, block_count(len), w, Nr);
}

void aes_cipher_16(uint8_t* in, uint8_t* out, uint8_t* w) noexcept {
  if (in && out && w) velkor::aes::active().encrypt(in, out, 1, w, Nr);
}

void aes_inv_cipher_16(uint8_t* in, uint8_t* out, uint8_t* w) noexcept {
  if (in && out && w) velkor::aes::active().decrypt(in, out, 1, w, Nr);
}

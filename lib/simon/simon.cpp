// The exported Simon128/256 ECB functions and the run-time choice of the
// implementation behind them (best supported at the first call; tests switch
// with velkor::simon::use()). They touch only the caller's buffers.
#include "cpu/dispatch.h"
#include "cpu/features.h"
#include "simon/simon_impl.h"
#include "velkor.h"

namespace velkor::simon {

namespace {

constexpr Impl kImpls[] = {
#if defined(__x86_64__)
    {"avx512", cpu::x86_avx512, avx512_encrypt, avx512_decrypt},
    {"avx2", cpu::x86_avx2, avx2_encrypt, avx2_decrypt},
    {"sse41", cpu::x86_sse41, sse41_encrypt, sse41_decrypt},
#endif
#if defined(__aarch64__)
    {"neon", cpu::arm64_neon, neon_encrypt, neon_decrypt},
#elif defined(VELKOR_SIMON_NEON)
    {"neon", cpu::arm_neon, neon_encrypt, neon_decrypt},
#endif
    {"portable", always_supported, portable_encrypt, portable_decrypt},
};

Dispatch<Impl> g_dispatch{kImpls};

// The input is taken in steps of two blocks; anything else is refused.
int run(int inlen, const unsigned char* in, unsigned char* out, const uint64_t* k,
        BlockFn Impl::*fn) noexcept {
  if (inlen < 0 || inlen % 32 != 0) return -1;
  if (inlen > 0 && (!in || !out || !k)) return -1;
  if (inlen > 0) (g_dispatch.get().*fn)(in, out, static_cast<size_t>(inlen) / 16, k);
  return 0;
}

}  // namespace

std::span<const Impl> impls() noexcept { return g_dispatch.all(); }
bool use(std::string_view name) noexcept { return g_dispatch.use(name); }
void use_best() noexcept { g_dispatch.reset(); }
const Impl& active() noexcept { return g_dispatch.get(); }

}  // namespace velkor::simon

int simon_encrypt_all(int inlen, const unsigned char* in, unsigned char* out,
                      uint64_t* key) noexcept {
  return velkor::simon::run(inlen, in, out, key, &velkor::simon::Impl::encrypt);
}

int simon_decrypt_all(int inlen, const unsigned char* in, unsigned char* out,
                      uint64_t* key) noexcept {
  return velkor::simon::run(inlen, in, out, key, &velkor::simon::Impl::decrypt);
}

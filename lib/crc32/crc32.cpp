// The exported crc32 and the run-time choice of the implementation behind it
// (best supported at the first call; tests switch with velkor::crc::use()).
// crc32 only reads tables, so any number of threads may call it at once.
#include "cpu/dispatch.h"
#include "cpu/features.h"
#include "crc32/crc32_impl.h"
#include "velkor.h"

namespace velkor::crc {

namespace {

constexpr Impl kImpls[] = {
#if defined(__x86_64__)
    {"vpclmul", cpu::x86_vpclmul512, vpclmul_update},
    {"clmul", cpu::x86_pclmul, clmul_update},
#endif
#if defined(__aarch64__)
    {"pmull", cpu::arm64_pmull, pmull_update},
    {"armv8", cpu::arm64_crc32, armv8_update},
#endif
    {"slice8", always_supported, slice8_update},
    {"bytewise", always_supported, bytewise_update},
};

Dispatch<Impl> g_dispatch{kImpls};

}  // namespace

std::span<const Impl> impls() noexcept { return g_dispatch.all(); }
bool use(std::string_view name) noexcept { return g_dispatch.use(name); }
void use_best() noexcept { g_dispatch.reset(); }
const Impl& active() noexcept { return g_dispatch.get(); }

}  // namespace velkor::crc

unsigned int crc32(unsigned int crc, unsigned char* buffer, unsigned int size) noexcept {
  if (size == 0 || !buffer) return crc;
  return velkor::crc::active().update(crc, buffer, size);
}

// The exported crc32 and the run-time choice of the implementation behind it
// (best supported at the first call; tests switch with velkor::crc::use()).
// crc32 only reads tables, so any number of threads may call it at once.
#include "cpu/dispatch.h"
#include "crc32/crc32_impl.h"
#include "velkor.h"

namespace velkor::crc {

namespace {

constexpr Impl kImpls[] = {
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
  if (size == 0) return crc;
  return velkor::crc::active().update(crc, buffer, size);
}

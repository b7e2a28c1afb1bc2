// CRC-32 (reflected 0xEDB88320) with the CRC32 instructions of ARMv8, for
// arm64 CPUs that have them but lack the polynomial multiply used by the
// folding path: eight bytes per instruction. The instructions compute this
// very polynomial with no inversion, as crc32 is specified.
#if defined(__aarch64__)

#include <arm_acle.h>

#include <cstring>

#include "crc32/crc32_impl.h"

#define VELKOR_ARM_CRC __attribute__((target("+crc")))

namespace velkor::crc {

VELKOR_ARM_CRC uint32_t armv8_update(uint32_t crc, const unsigned char* p, size_t n) noexcept {
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);  // little-endian, as the instruction takes it
    crc = __crc32d(crc, v);
  }
  while (n--) crc = __crc32b(crc, *p++);
  return crc;
}

}  // namespace velkor::crc

#endif

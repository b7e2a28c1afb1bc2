// CRC-32 (reflected 0xEDB88320) by folding with the 64-bit polynomial
// multiply (PMULL) of ARMv8's cryptography extension: the same folding as
// the x86-64 carry-less path (see crc32_clmul.cpp for the algebra), four
// 128-bit lanes absorbing 64 bytes per step, the last 128 bits and the tail
// finished by slicing-by-8.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "crc32/crc32_impl.h"

#define VELKOR_PMULL __attribute__((target("+crypto")))

namespace velkor::crc {

namespace {

constexpr uint64_t kFold512[2] = {0x653d982200000000ULL, 0xcad38e8f00000000ULL};
constexpr uint64_t kFold128[2] = {0x65673b4600000000ULL, 0x9ba54c6f00000000ULL};

VELKOR_PMULL inline uint64x2_t fold(uint64x2_t x, poly64x2_t k, uint64x2_t next) {
  poly64x2_t px = vreinterpretq_p64_u64(x);
  uint64x2_t lo = vreinterpretq_u64_p128(vmull_p64(vgetq_lane_p64(px, 0), vgetq_lane_p64(k, 0)));
  uint64x2_t hi = vreinterpretq_u64_p128(vmull_high_p64(px, k));
  return veorq_u64(veorq_u64(lo, hi), next);
}

VELKOR_PMULL inline uint64x2_t load(const unsigned char* p) { return vreinterpretq_u64_u8(vld1q_u8(p)); }

}  // namespace

VELKOR_PMULL uint32_t pmull_update(uint32_t crc, const unsigned char* p, size_t n) noexcept {
  if (n < 64) return slice8_update(crc, p, n);
  const poly64x2_t k512 = vreinterpretq_p64_u64(vld1q_u64(kFold512));
  const poly64x2_t k128 = vreinterpretq_p64_u64(vld1q_u64(kFold128));
  uint64x2_t x0 = veorq_u64(load(p), vsetq_lane_u64(crc, vdupq_n_u64(0), 0));
  uint64x2_t x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
  }
  uint64x2_t v = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  for (; n >= 16; n -= 16, p += 16) v = fold(v, k128, load(p));
  unsigned char rest[16];
  vst1q_u8(rest, vreinterpretq_u8_u64(v));
  return slice8_update(slice8_update(0, rest, 16), p, n);
}

}  // namespace velkor::crc

#endif

// SHA-256 compression function of FIPS 180-4 on the SHA-2 instructions of
// ARMv8: sha256h/sha256h2 do four rounds on the ABCD and EFGH halves,
// sha256su0/su1 extend the message schedule. Compiled for the crypto
// extension on this function only; chosen at run time when the CPU has it.
#if defined(__aarch64__)
#include <arm_neon.h>

#include "crypto/sha256_impl.h"
#include "velkor.h"

namespace velkor::crypto {

__attribute__((target("+crypto"))) void sha256_blocks_armv8(uint32_t h[8], const unsigned char* p,
                                                             std::size_t nblocks) noexcept {
  uint32x4_t abcd = vld1q_u32(h), efgh = vld1q_u32(h + 4);
  for (; nblocks > 0; nblocks--, p += 64) {
    const uint32x4_t abcd_in = abcd, efgh_in = efgh;
    uint32x4_t w[4];  // message words 4g..4g+3 of group g live in w[g % 4]
    for (int i = 0; i < 4; i++) w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16 * i)));
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
      const uint32x4_t wk = vaddq_u32(w[g % 4], vld1q_u32(sha256_k + 4 * g));
      if (g < 12)  // words of group g + 4 replace those of group g
        w[g % 4] = vsha256su1q_u32(vsha256su0q_u32(w[g % 4], w[(g + 1) % 4]), w[(g + 2) % 4],
                                   w[(g + 3) % 4]);
      const uint32x4_t abcd_before = abcd;
      abcd = vsha256hq_u32(abcd, efgh, wk);
      efgh = vsha256h2q_u32(efgh, abcd_before, wk);
    }
    abcd = vaddq_u32(abcd, abcd_in);
    efgh = vaddq_u32(efgh, efgh_in);
  }
  vst1q_u32(h, abcd);
  vst1q_u32(h + 4, efgh);
}

}  // namespace velkor::crypto
#endif

// AES (FIPS-197) with the cryptography extension of ARMv8 (AESE/AESMC,
// AESD/AESIMC). Eight blocks are in flight at once so that the pipelined
// AES units stay busy; the rest go one at a time. The instructions do the
// S-box in hardware, so this path runs in constant time.
//
// AESE xors the round key before the S-box, so the last key is a plain xor.
// Decryption uses the equivalent inverse cipher with InvMixColumns of the
// middle round keys, derived on the stack for each call and wiped afterwards.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "aes/aes_impl.h"
#include "secret/secret.h"

#define VELKOR_ARMV8_AES __attribute__((target("+crypto")))

namespace velkor::aes {

namespace {

constexpr int kWide = 8;

// nr - 1 rounds of `round` with keys k[0..nr-2], then `last` with k[nr-1]
// and a plain xor of k[nr].
template <class Round, class Last>
VELKOR_ARMV8_AES inline void run(const uint8_t* in, uint8_t* out, size_t blocks,
                                 const uint8x16_t* k, int nr, Round round, Last last) {
  size_t n = 0;
  for (; n + kWide <= blocks; n += kWide) {
    uint8x16_t b[kWide];
#pragma GCC unroll 8
    for (int i = 0; i < kWide; i++) b[i] = vld1q_u8(in + 16 * (n + i));
    for (int r = 0; r < nr - 1; r++) {
      const uint8x16_t rk = k[r];
#pragma GCC unroll 8
      for (int i = 0; i < kWide; i++) b[i] = round(b[i], rk);
    }
#pragma GCC unroll 8
    for (int i = 0; i < kWide; i++) vst1q_u8(out + 16 * (n + i), veorq_u8(last(b[i], k[nr - 1]), k[nr]));
  }
  for (; n < blocks; n++) {
    uint8x16_t b = vld1q_u8(in + 16 * n);
    for (int r = 0; r < nr - 1; r++) b = round(b, k[r]);
    vst1q_u8(out + 16 * n, veorq_u8(last(b, k[nr - 1]), k[nr]));
  }
}

}  // namespace

VELKOR_ARMV8_AES void armv8_encrypt(const uint8_t* in, uint8_t* out, size_t blocks,
                                    const uint8_t* w, int nr) noexcept {
  uint8x16_t k[15];
  for (int r = 0; r <= nr; r++) k[r] = vld1q_u8(w + 16 * r);
  run(in, out, blocks, k, nr,
      [](uint8x16_t b, uint8x16_t rk) VELKOR_ARMV8_AES { return vaesmcq_u8(vaeseq_u8(b, rk)); },
      [](uint8x16_t b, uint8x16_t rk) VELKOR_ARMV8_AES { return vaeseq_u8(b, rk); });
  secret_wipe(k, sizeof k);
}

// AESD then AESIMC per round: ISB(ISR(s ^ k)), then InvMixColumns; with
// InvMixColumns'd keys this is the inverse cipher in the equivalent order.
VELKOR_ARMV8_AES void armv8_decrypt(const uint8_t* in, uint8_t* out, size_t blocks,
                                    const uint8_t* w, int nr) noexcept {
  uint8x16_t k[15];
  k[0] = vld1q_u8(w + 16 * nr);
  for (int r = 1; r < nr; r++) k[r] = vaesimcq_u8(vld1q_u8(w + 16 * (nr - r)));
  k[nr] = vld1q_u8(w);
  run(in, out, blocks, k, nr,
      [](uint8x16_t b, uint8x16_t rk) VELKOR_ARMV8_AES { return vaesimcq_u8(vaesdq_u8(b, rk)); },
      [](uint8x16_t b, uint8x16_t rk) VELKOR_ARMV8_AES { return vaesdq_u8(b, rk); });
  secret_wipe(k, sizeof k);
}

}  // namespace velkor::aes

#endif

// AES (FIPS-197) with the cryptography extension of ARMv8 (AESE/AESMC,
// AESD/AESIMC). Eight blocks (then four) are in flight at once so that the
// pipelined AES units stay busy; the rest go one at a time. The instructions
// do the S-box in hardware, so this path runs in constant time.
//
// AESE xors the round key before the S-box, so the last key is a plain xor.
// Decryption uses the equivalent inverse cipher with InvMixColumns of the
// middle round keys, derived for each call (on the stack, wiped afterwards,
// from sixteen blocks up).
#if defined(__aarch64__)

#include <arm_neon.h>

#include "aes/aes_impl.h"
#include "secret/secret.h"

#define VELKOR_ARMV8_AES __attribute__((target("+crypto")))

namespace velkor::aes {

namespace {

// W blocks: nr - 1 rounds of `round` with keys(0..nr-2), then `last` with
// keys(nr-1) and a plain xor of keys(nr).
template <int W, class Keys, class Round, class Last>
VELKOR_ARMV8_AES inline void group(const uint8_t* in, uint8_t* out, Keys keys, int nr, Round round,
                                   Last last) {
  uint8x16_t b[W];
#pragma GCC unroll 8
  for (int i = 0; i < W; i++) b[i] = vld1q_u8(in + 16 * i);
  for (int r = 0; r < nr - 1; r++) {
    const uint8x16_t rk = keys(r);
#pragma GCC unroll 8
    for (int i = 0; i < W; i++) b[i] = round(b[i], rk);
  }
  const uint8x16_t k1 = keys(nr - 1), k2 = keys(nr);
#pragma GCC unroll 8
  for (int i = 0; i < W; i++) vst1q_u8(out + 16 * i, veorq_u8(last(b[i], k1), k2));
}

// Eight blocks at a time, then four, then one by one.
template <class Keys, class Round, class Last>
VELKOR_ARMV8_AES inline void run(const uint8_t* in, uint8_t* out, size_t blocks, Keys keys, int nr,
                                 Round round, Last last) {
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) group<8>(in, out, keys, nr, round, last);
  if (blocks >= 4) {
    group<4>(in, out, keys, nr, round, last);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks; blocks--, in += 16, out += 16) group<1>(in, out, keys, nr, round, last);
}

}  // namespace

VELKOR_ARMV8_AES void armv8_encrypt(const uint8_t* in, uint8_t* out, size_t blocks,
                                    const uint8_t* w, int nr) noexcept {
  // The caller's expanded key is used in place: no copy to wipe.
  run(
      in, out, blocks, [w](int r) VELKOR_ARMV8_AES { return vld1q_u8(w + 16 * r); }, nr,
      [](uint8x16_t b, uint8x16_t rk) VELKOR_ARMV8_AES { return vaesmcq_u8(vaeseq_u8(b, rk)); },
      [](uint8x16_t b, uint8x16_t rk) VELKOR_ARMV8_AES { return vaeseq_u8(b, rk); });
}

// AESD then AESIMC per round: ISB(ISR(s ^ k)), then InvMixColumns; with
// InvMixColumns'd keys this is the inverse cipher in the equivalent order.
// Under sixteen blocks the keys are made on the fly and stay in registers.
VELKOR_ARMV8_AES void armv8_decrypt(const uint8_t* in, uint8_t* out, size_t blocks,
                                    const uint8_t* w, int nr) noexcept {
  auto round = [](uint8x16_t b, uint8x16_t rk)
                   VELKOR_ARMV8_AES { return vaesimcq_u8(vaesdq_u8(b, rk)); };
  auto last = [](uint8x16_t b, uint8x16_t rk) VELKOR_ARMV8_AES { return vaesdq_u8(b, rk); };
  if (blocks < 16) {
    auto keys = [w, nr](int r) VELKOR_ARMV8_AES {
      uint8x16_t k = vld1q_u8(w + 16 * (nr - r));
      return r == 0 || r == nr ? k : vaesimcq_u8(k);
    };
    run(in, out, blocks, keys, nr, round, last);
    return;
  }
  uint8x16_t k[15];
  k[0] = vld1q_u8(w + 16 * nr);
  for (int r = 1; r < nr; r++) k[r] = vaesimcq_u8(vld1q_u8(w + 16 * (nr - r)));
  k[nr] = vld1q_u8(w);
  run(in, out, blocks, [&k](int r) VELKOR_ARMV8_AES { return k[r]; }, nr, round, last);
  secret_wipe(k, sizeof k);
}

}  // namespace velkor::aes

#endif

// AES (FIPS-197) with the AES-NI instructions of x86-64. Eight blocks (then
// four) are in flight at once so that the pipelined AESENC/AESDEC units stay
// busy; the rest go one at a time. The instructions do the S-box in hardware, so this
// path runs in constant time.
//
// Decryption uses the equivalent inverse cipher: the middle round keys go
// through AESIMC for each call, on the stack (wiped afterwards) for sixteen
// blocks or more, in registers only (once per group) for fewer.
#if defined(__x86_64__)

#include <immintrin.h>

#include "aes/aes_impl.h"
#include "secret/secret.h"

#define VELKOR_AESNI __attribute__((target("aes,sse4.1")))

namespace velkor::aes {

namespace {

// W blocks through all rounds; keys(r) gives round key r.
template <int W, class Keys, class Round, class Last>
VELKOR_AESNI inline void group(const uint8_t* in, uint8_t* out, Keys keys, int nr, Round round,
                               Last last) {
  __m128i b[W];
  const __m128i k0 = keys(0);
#pragma GCC unroll 8
  for (int i = 0; i < W; i++)
    b[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k0);
  for (int r = 1; r < nr; r++) {
    const __m128i rk = keys(r);
#pragma GCC unroll 8
    for (int i = 0; i < W; i++) b[i] = round(b[i], rk);
  }
  const __m128i kl = keys(nr);
#pragma GCC unroll 8
  for (int i = 0; i < W; i++)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), last(b[i], kl));
}

// Eight blocks at a time, then four, then one by one.
template <class Keys, class Round, class Last>
VELKOR_AESNI inline void run(const uint8_t* in, uint8_t* out, size_t blocks, Keys keys, int nr,
                             Round round, Last last) {
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) group<8>(in, out, keys, nr, round, last);
  if (blocks >= 4) {
    group<4>(in, out, keys, nr, round, last);
    blocks -= 4, in += 64, out += 64;
  }
  for (; blocks; blocks--, in += 16, out += 16) group<1>(in, out, keys, nr, round, last);
}

VELKOR_AESNI inline __m128i key(const uint8_t* w, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * r));
}

}  // namespace

VELKOR_AESNI void aesni_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                                int nr) noexcept {
  // The caller's expanded key is used in place: no copy to wipe.
  run(
      in, out, blocks, [w](int r) VELKOR_AESNI { return key(w, r); }, nr,
      [](__m128i b, __m128i rk) VELKOR_AESNI { return _mm_aesenc_si128(b, rk); },
      [](__m128i b, __m128i rk) VELKOR_AESNI { return _mm_aesenclast_si128(b, rk); });
}

VELKOR_AESNI void aesni_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                                int nr) noexcept {
  auto round = [](__m128i b, __m128i rk) VELKOR_AESNI { return _mm_aesdec_si128(b, rk); };
  auto last = [](__m128i b, __m128i rk) VELKOR_AESNI { return _mm_aesdeclast_si128(b, rk); };
  if (blocks < 16) {
    // A few blocks (a frame header): the inverse-mixed keys are made on the
    // fly, off the data's critical path, and never reach memory.
    auto keys = [w, nr](int r) VELKOR_AESNI {
      __m128i k = key(w, nr - r);
      return r == 0 || r == nr ? k : _mm_aesimc_si128(k);
    };
    run(in, out, blocks, keys, nr, round, last);
    return;
  }
  __m128i k[15];
  k[0] = key(w, nr);
  for (int r = 1; r < nr; r++) k[r] = _mm_aesimc_si128(key(w, nr - r));
  k[nr] = key(w, 0);
  run(in, out, blocks, [&k](int r) VELKOR_AESNI { return k[r]; }, nr, round, last);
  secret_wipe(k, sizeof k);
}

}  // namespace velkor::aes

#endif

// AES (FIPS-197) with the AES-NI instructions of x86-64. Eight blocks are in
// flight at once so that the pipelined AESENC/AESDEC units stay busy; the
// rest go one at a time. The instructions do the S-box in hardware, so this
// path runs in constant time.
//
// Decryption uses the equivalent inverse cipher: the middle round keys go
// through AESIMC on the stack for each call and are wiped afterwards.
#if defined(__x86_64__)

#include <immintrin.h>

#include "aes/aes_impl.h"
#include "secret/secret.h"

#define VELKOR_AESNI __attribute__((target("aes,sse4.1")))

namespace velkor::aes {

namespace {

constexpr int kWide = 8;

template <class Round, class Last>
VELKOR_AESNI inline void run(const uint8_t* in, uint8_t* out, size_t blocks, const __m128i* k,
                             int nr, Round round, Last last) {
  size_t n = 0;
  for (; n + kWide <= blocks; n += kWide) {
    __m128i b[kWide];
    for (int i = 0; i < kWide; i++)
      b[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (n + i))), k[0]);
    for (int r = 1; r < nr; r++)
      for (int i = 0; i < kWide; i++) b[i] = round(b[i], k[r]);
    for (int i = 0; i < kWide; i++)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (n + i)), last(b[i], k[nr]));
  }
  for (; n < blocks; n++) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * n)), k[0]);
    for (int r = 1; r < nr; r++) b = round(b, k[r]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * n), last(b, k[nr]));
  }
}

VELKOR_AESNI inline __m128i key(const uint8_t* w, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * r));
}

}  // namespace

VELKOR_AESNI void aesni_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                                int nr) noexcept {
  __m128i k[15];
  for (int r = 0; r <= nr; r++) k[r] = key(w, r);
  run(in, out, blocks, k, nr, [](__m128i b, __m128i rk) VELKOR_AESNI { return _mm_aesenc_si128(b, rk); },
      [](__m128i b, __m128i rk) VELKOR_AESNI { return _mm_aesenclast_si128(b, rk); });
  secret_wipe(k, sizeof k);
}

VELKOR_AESNI void aesni_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                                int nr) noexcept {
  __m128i k[15];
  k[0] = key(w, nr);
  for (int r = 1; r < nr; r++) k[r] = _mm_aesimc_si128(key(w, nr - r));
  k[nr] = key(w, 0);
  run(in, out, blocks, k, nr, [](__m128i b, __m128i rk) VELKOR_AESNI { return _mm_aesdec_si128(b, rk); },
      [](__m128i b, __m128i rk) VELKOR_AESNI { return _mm_aesdeclast_si128(b, rk); });
  secret_wipe(k, sizeof k);
}

}  // namespace velkor::aes

#endif

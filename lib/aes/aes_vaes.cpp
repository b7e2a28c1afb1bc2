// AES (FIPS-197) with the 512-bit vector AES instructions (VAES with
// AVX-512) of recent x86-64 CPUs: four blocks per instruction, sixteen in
// flight; what is left over goes through the AES-NI path. Like AES-NI this
// runs in constant time.
//
// Decryption uses the equivalent inverse cipher: the middle round keys go
// through AESIMC on the stack for each call and are wiped afterwards.
#if defined(__x86_64__)

#include <immintrin.h>

#include "aes/aes_impl.h"
#include "secret/secret.h"

#define VELKOR_VAES __attribute__((target("aes,vaes,avx512f")))

// g++ 12's AVX-512 intrinsics start from an undefined vector, which
// -Wmaybe-uninitialized reports inside the header (GCC PR 105593).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace velkor::aes {

namespace {

constexpr int kWide = 4;       // vectors in flight
constexpr size_t kGroup = 16;  // blocks per step

// One step of kGroup blocks; k[r] is round key r in all four lanes.
template <bool Encrypt>
VELKOR_VAES inline void group(const uint8_t* in, uint8_t* out, const __m512i* k, int nr) {
  __m512i b[kWide];
#pragma GCC unroll 4
  for (int i = 0; i < kWide; i++) b[i] = _mm512_xor_si512(_mm512_loadu_si512(in + 64 * i), k[0]);
  for (int r = 1; r < nr; r++) {
    const __m512i rk = k[r];
#pragma GCC unroll 4
    for (int i = 0; i < kWide; i++)
      b[i] = Encrypt ? _mm512_aesenc_epi128(b[i], rk) : _mm512_aesdec_epi128(b[i], rk);
  }
#pragma GCC unroll 4
  for (int i = 0; i < kWide; i++)
    _mm512_storeu_si512(out + 64 * i, Encrypt ? _mm512_aesenclast_epi128(b[i], k[nr])
                                              : _mm512_aesdeclast_epi128(b[i], k[nr]));
}

VELKOR_VAES inline __m512i wide(__m128i k) { return _mm512_broadcast_i32x4(k); }

VELKOR_VAES inline __m128i key(const uint8_t* w, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * r));
}

// The whole steps of a call, with the round keys in all four lanes (on the
// stack, wiped afterwards); kept out of line so that short calls, which go
// straight to AES-NI, pay nothing for that frame.
template <bool Encrypt>
[[gnu::noinline]] VELKOR_VAES void steps(const uint8_t* in, uint8_t* out, size_t whole,
                                         const uint8_t* w, int nr) {
  __m512i k[15];
  for (int r = 0; r <= nr; r++) {
    __m128i rk = key(w, Encrypt ? r : nr - r);
    k[r] = wide(Encrypt || r == 0 || r == nr ? rk : _mm_aesimc_si128(rk));
  }
  for (size_t n = 0; n < whole; n += kGroup) group<Encrypt>(in + 16 * n, out + 16 * n, k, nr);
  secret_wipe(k, sizeof k);
}

}  // namespace

VELKOR_VAES void vaes_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                              int nr) noexcept {
  size_t whole = blocks - blocks % kGroup;
  if (whole) steps<true>(in, out, whole, w, nr);
  if (blocks > whole) aesni_encrypt(in + 16 * whole, out + 16 * whole, blocks - whole, w, nr);
}

VELKOR_VAES void vaes_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                              int nr) noexcept {
  size_t whole = blocks - blocks % kGroup;
  if (whole) steps<false>(in, out, whole, w, nr);
  if (blocks > whole) aesni_decrypt(in + 16 * whole, out + 16 * whole, blocks - whole, w, nr);
}

}  // namespace velkor::aes

#endif

// CRC-32 (reflected 0xEDB88320) by folding with the 512-bit carry-less
// multiply (VPCLMULQDQ with AVX-512) of recent x86-64 CPUs: the folding of
// crc32_clmul.cpp on four 512-bit accumulators, 256 bytes per step. The
// accumulators are folded into one, then its four 128-bit lanes into one,
// and the rest finished as on the 128-bit path. Inputs under 256 bytes take
// the 128-bit path.
#if defined(__x86_64__)

#include <immintrin.h>

#include "crc32/crc32_impl.h"

#define VELKOR_VPCLMUL __attribute__((target("vpclmulqdq,avx512f,pclmul,sse4.1")))

// g++ 12's AVX-512 intrinsics start from an undefined vector, which
// -Wmaybe-uninitialized reports inside the header (GCC PR 105593).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace velkor::crc {

namespace {

// Fold constants (see crc32_clmul.cpp): by 2048 bits (x^2111, x^2047 mod P),
// by 512 bits and by 128 bits.
constexpr long long kFold2048Lo = 0x7cc8e1e700000000LL;
constexpr long long kFold2048Hi = 0x03f9f86300000000LL;
constexpr long long kFold512Lo = 0x653d982200000000LL;
constexpr long long kFold512Hi = static_cast<long long>(0xcad38e8f00000000ULL);
constexpr long long kFold128Lo = 0x65673b4600000000LL;
constexpr long long kFold128Hi = static_cast<long long>(0x9ba54c6f00000000ULL);

VELKOR_VPCLMUL inline __m512i fold(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

VELKOR_VPCLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

VELKOR_VPCLMUL inline __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

VELKOR_VPCLMUL inline __m512i pair(long long lo, long long hi) {
  return _mm512_set4_epi64(hi, lo, hi, lo);
}

}  // namespace

VELKOR_VPCLMUL uint32_t vpclmul_update(uint32_t crc, const unsigned char* p, size_t n) noexcept {
  if (n < 256) return clmul_update(crc, p, n);
  const __m512i k2048 = pair(kFold2048Lo, kFold2048Hi), k512 = pair(kFold512Lo, kFold512Hi);
  __m512i z0 =
      _mm512_xor_si512(load(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z1 = load(p + 64), z2 = load(p + 128), z3 = load(p + 192);
  p += 256;
  n -= 256;
  for (; n >= 256; n -= 256, p += 256) {
    z0 = fold(z0, k2048, load(p));
    z1 = fold(z1, k2048, load(p + 64));
    z2 = fold(z2, k2048, load(p + 128));
    z3 = fold(z3, k2048, load(p + 192));
  }
  __m512i z = fold(fold(fold(z0, k512, z1), k512, z2), k512, z3);
  for (; n >= 64; n -= 64, p += 64) z = fold(z, k512, load(p));
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  __m128i v = _mm512_extracti32x4_epi32(z, 0);
  v = fold(v, k128, _mm512_extracti32x4_epi32(z, 1));
  v = fold(v, k128, _mm512_extracti32x4_epi32(z, 2));
  v = fold(v, k128, _mm512_extracti32x4_epi32(z, 3));
  for (; n >= 16; n -= 16, p += 16)
    v = fold(v, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), v);
  return slice8_update(slice8_update(0, rest, 16), p, n);
}

}  // namespace velkor::crc

#endif

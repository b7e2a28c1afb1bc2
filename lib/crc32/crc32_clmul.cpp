// CRC-32 (reflected 0xEDB88320) by folding with carry-less multiplication,
// after Gopal et al., "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ Instruction" (Intel, 2009), on x86-64.
//
// Four 128-bit lanes absorb 64 bytes per step: each lane L (followed by D
// more bits of data) is replaced by lo(L) * (x^(D+63) mod P) + hi(L) *
// (x^(D-1) mod P), which is congruent and 96 bits long. The lanes are folded
// into one, whole 16-byte chunks folded in, and the last 128 bits reduced by
// running them through the table from a zero register (they are congruent to
// everything before them); the tail goes through slicing-by-8.
#if defined(__x86_64__)

#include <immintrin.h>

#include "crc32/crc32_impl.h"

#define VELKOR_CLMUL __attribute__((target("pclmul,sse4.1")))

namespace velkor::crc {

namespace {

// Fold constants, reflected into the high half of each 64-bit word:
// fold by 512 bits (x^575, x^511 mod P) and by 128 bits (x^191, x^127 mod P).
constexpr long long kFold512Lo = 0x653d982200000000LL;
constexpr long long kFold512Hi = static_cast<long long>(0xcad38e8f00000000ULL);
constexpr long long kFold128Lo = 0x65673b4600000000LL;
constexpr long long kFold128Hi = static_cast<long long>(0x9ba54c6f00000000ULL);

VELKOR_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                       next);
}

VELKOR_CLMUL inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

VELKOR_CLMUL uint32_t clmul_update(uint32_t crc, const unsigned char* p, size_t n) noexcept {
  if (n < 64) return slice8_update(crc, p, n);
  const __m128i k512 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
  }
  __m128i v = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  for (; n >= 16; n -= 16, p += 16) v = fold(v, k128, load(p));
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), v);
  return slice8_update(slice8_update(0, rest, 16), p, n);
}

}  // namespace velkor::crc

#endif

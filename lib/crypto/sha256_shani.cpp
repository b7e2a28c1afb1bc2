// SHA-256 compression function of FIPS 180-4 on the x86-64 SHA extensions:
// sha256rnds2 does two rounds, sha256msg1/msg2 the message schedule. The
// state lives in two registers as ABEF and CDGH. Compiled for the SHA and
// SSE4.1 targets on this function only; chosen at run time when the CPU
// has them.
#if defined(__x86_64__)
#include <immintrin.h>

#include "crypto/sha256_impl.h"
#include "velkor.h"

namespace velkor::crypto {

__attribute__((target("sha,sse4.1"))) void sha256_blocks_shani(uint32_t h[8], const unsigned char* p,
                                                                std::size_t nblocks) noexcept {
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

  for (; nblocks > 0; nblocks--, p += 64) {
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i w[4];  // message words 4g..4g+3 of group g live in w[g % 4]
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
      if (g < 4)
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), bswap);
      __m128i m = _mm_add_epi32(w[g % 4],
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_k + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
      if (g >= 3 && g <= 14) {  // finish the words of group g + 1
        __m128i& next = w[(g + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, w[g % 4]);
      }
      m = _mm_shuffle_epi32(m, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
      if (g >= 1 && g <= 12)  // start the words of group g + 3
        w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  tmp = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(tmp, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

}  // namespace velkor::crypto
#endif

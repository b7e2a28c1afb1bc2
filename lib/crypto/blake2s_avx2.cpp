// BLAKE2s compression function of RFC 7693 with AVX2 on x86-64: the
// row-wise round of blake2s_rows_x86.h on 128-bit rows (one message has no
// parallelism for wider ones), with the message words of each round
// permuted in 256-bit registers: the block sits in two of them, and two
// cross-lane permutes and a blend give eight words in round order. Chosen
// at run time (see blake2s.cpp).
#if defined(__x86_64__)
#include "crypto/blake2s_impl.h"
#include "crypto/blake2s_rows_x86.h"
#include "crypto/sigma.h"

namespace velkor::crypto {
namespace {

// For each round, the word order of its two 256-bit message vectors:
// columns (x0 | y0) and diagonals (x1 | y1), as rows::round takes them.
struct Order {
  alignas(32) int32_t index[10][2][8];  // word index within its half (0..7)
  alignas(32) int32_t high[10][2][8];   // -1 where the word is in the upper half
};

constexpr Order make_order() {
  constexpr int pos[2][8] = {{0, 2, 4, 6, 1, 3, 5, 7}, {14, 8, 10, 12, 15, 9, 11, 13}};
  Order o{};
  for (int r = 0; r < 10; r++)
    for (int v = 0; v < 2; v++)
      for (int k = 0; k < 8; k++) {
        const int w = kSigma[r][pos[v][k]];
        o.index[r][v][k] = w & 7;
        o.high[r][v][k] = w >= 8 ? -1 : 0;
      }
  return o;
}
constexpr Order kOrder = make_order();

__attribute__((target("avx2"), always_inline)) inline __m256i words(__m256i lo, __m256i hi, int r,
                                                                     int v) {
  const __m256i idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(kOrder.index[r][v]));
  const __m256i sel = _mm256_load_si256(reinterpret_cast<const __m256i*>(kOrder.high[r][v]));
  return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, idx),
                            _mm256_permutevar8x32_epi32(hi, idx), sel);
}

__attribute__((target("avx2"), always_inline)) inline void compress(__m128i& h0, __m128i& h1,
                                                                     const uint32_t t[2],
                                                                     const uint32_t f[2],
                                                                     const uint8_t* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  __m128i a = h0, b = h1, c, d;
  rows::start(c, d, t, f);
#pragma GCC unroll 10
  for (int r = 0; r < 10; r++) {
    const __m256i col = words(lo, hi, r, 0), diag = words(lo, hi, r, 1);
    rows::round(a, b, c, d, _mm256_castsi256_si128(col), _mm256_extracti128_si256(col, 1),
                _mm256_castsi256_si128(diag), _mm256_extracti128_si256(diag, 1));
  }
  rows::finish(h0, h1, a, b, c, d);
}

}  // namespace

__attribute__((target("avx2"))) void blake2s_blocks_avx2(uint32_t h[8], uint32_t t[2],
                                                          const uint32_t f[2], const uint8_t* p,
                                                          std::size_t nblocks, uint32_t inc) noexcept {
  __m128i h0, h1;
  rows::load(h, h0, h1);
  for (; nblocks > 0; nblocks--, p += 64) {
    blake2s_count(t, inc);
    compress(h0, h1, t, f, p);
  }
  rows::store(h, h0, h1);
}

}  // namespace velkor::crypto
#endif

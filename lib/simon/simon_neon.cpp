// Simon128/256 with NEON (arm64, or 32-bit ARM built with NEON): two blocks
// per 128-bit vector, eight in flight. Loads split blocks into their x and
// y words (vld2/vst2 on arm64, two loads and a recombination on 32-bit
// ARM); a rotation is a shift and a shift-right-insert. Runs in constant
// time.
#include "simon/simon_impl.h"

#if defined(VELKOR_SIMON_NEON)

#if defined(__arm__) && !defined(__ARM_NEON)
// A 32-bit build without NEON in its baseline: this file alone is compiled
// for NEON (run only where the CPU reports it).
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#define VELKOR_NEON_FOR_THIS_FILE 1
#endif

#include <arm_neon.h>

#include "simon/simon_simd.h"

namespace {

struct Neon {
  using V = uint64x2_t;
  static constexpr size_t L = 2;
#if defined(__aarch64__)
  static void load(const unsigned char* p, V& x, V& y) {
    uint64x2x2_t v = vld2q_u64(reinterpret_cast<const uint64_t*>(p));
    x = v.val[0];
    y = v.val[1];
  }
  static void store(unsigned char* p, V x, V y) {
    uint64x2x2_t v = {{x, y}};
    vst2q_u64(reinterpret_cast<uint64_t*>(p), v);
  }
#else  // 32-bit NEON has no two-way split of 64-bit elements
  static void load(const unsigned char* p, V& x, V& y) {
    V a = vreinterpretq_u64_u8(vld1q_u8(p)), b = vreinterpretq_u64_u8(vld1q_u8(p + 16));
    x = vcombine_u64(vget_low_u64(a), vget_low_u64(b));
    y = vcombine_u64(vget_high_u64(a), vget_high_u64(b));
  }
  static void store(unsigned char* p, V x, V y) {
    vst1q_u8(p, vreinterpretq_u8_u64(vcombine_u64(vget_low_u64(x), vget_low_u64(y))));
    vst1q_u8(p + 16, vreinterpretq_u8_u64(vcombine_u64(vget_high_u64(x), vget_high_u64(y))));
  }
#endif
  static V dup(uint64_t k) { return vdupq_n_u64(k); }
  template <int R>
  static V rotl(V x) { return vsriq_n_u64(vshlq_n_u64(x, R), x, 64 - R); }
  static V mix(V x, V y, V k) {
    return veorq_u64(veorq_u64(vandq_u64(rotl<1>(x), rotl<8>(x)), rotl<2>(x)), veorq_u64(y, k));
  }
};

}  // namespace

namespace velkor::simon {

void neon_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<Neon, true>(in, out, blocks, k);
}

void neon_decrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) noexcept {
  simd_run<Neon, false>(in, out, blocks, k);
}

}  // namespace velkor::simon

#if defined(VELKOR_NEON_FOR_THIS_FILE)
#pragma GCC pop_options
#endif

#endif

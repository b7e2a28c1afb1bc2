// CPU feature probe for the hash primitives' fast paths. The result is
// computed once (a function-local static, so thread-safe) and never changes.
#include "crypto/cpu_features.h"

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace velkor::crypto {
namespace {

#if defined(__x86_64__)
// Which register states the operating system saves (XCR0).
unsigned xcr0() noexcept {
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}
#endif

CpuFeatures probe() noexcept {
  CpuFeatures f;
#if defined(__x86_64__)
  // cpuid directly: the compiler's runtime table of this toolchain does not
  // report the SHA extensions.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.sse41 = (c & bit_SSE4_1) && (c & bit_SSSE3);
  const bool ymm_saved = (c & bit_OSXSAVE) && (xcr0() & 0x6) == 0x6;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
  f.avx2 = ymm_saved && (b & bit_AVX2);
  f.shani = f.sse41 && (b & bit_SHA);
#elif defined(__aarch64__)
  const unsigned long hw = getauxval(AT_HWCAP);
  f.neon = (hw & HWCAP_ASIMD) != 0;
  f.sha2 = (hw & HWCAP_SHA2) != 0;
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() noexcept {
  static const CpuFeatures features = probe();
  return features;
}

}  // namespace velkor::crypto

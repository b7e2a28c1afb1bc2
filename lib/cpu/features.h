// What the CPU we run on can do, for the run-time choice of implementations.
// Each answer is asked of the CPU (and the kernel, for the register state of
// wide vectors) on every call; callers ask once and keep the choice.
#pragma once

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__) || defined(__arm__)
#include <sys/auxv.h>
#endif

namespace velkor::cpu {

#if defined(__x86_64__)
inline bool x86_aesni() noexcept {
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}
inline bool x86_vaes512() noexcept {
  return x86_aesni() && __builtin_cpu_supports("vaes") && __builtin_cpu_supports("avx512f");
}
inline bool x86_pclmul() noexcept {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
inline bool x86_vpclmul512() noexcept {
  return x86_pclmul() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f");
}
inline bool x86_sse41() noexcept { return __builtin_cpu_supports("sse4.1"); }
inline bool x86_avx2() noexcept { return __builtin_cpu_supports("avx2"); }
inline bool x86_avx512() noexcept {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
// The SHA extensions, asked of cpuid itself: the compiler runtime's table of
// this toolchain never reports them.
inline bool x86_sha() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return x86_sse41() && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
}
#endif

#if defined(__aarch64__)
// Bits of AT_HWCAP on arm64 (asm/hwcap.h).
inline bool arm64_hwcap(unsigned long bit) noexcept { return (getauxval(AT_HWCAP) & bit) != 0; }
inline bool arm64_aes() noexcept { return arm64_hwcap(1ul << 3); }
inline bool arm64_pmull() noexcept { return arm64_hwcap(1ul << 4); }
inline bool arm64_crc32() noexcept { return arm64_hwcap(1ul << 7); }
inline bool arm64_neon() noexcept { return arm64_hwcap(1ul << 1); }  // ASIMD
inline bool arm64_sha2() noexcept { return arm64_hwcap(1ul << 6); }
#elif defined(__arm__)
inline bool arm_neon() noexcept { return (getauxval(AT_HWCAP) & (1ul << 12)) != 0; }
#endif

}  // namespace velkor::cpu

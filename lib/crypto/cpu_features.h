// CPU features that select the accelerated paths of the hash primitives.
// Probed once per process (cpuid on x86-64, the auxiliary vector on arm64);
// every answer is false on other architectures, where only the portable
// paths exist.
#pragma once

namespace velkor::crypto {

struct CpuFeatures {
  bool sse41 = false;  // x86-64 SSE4.1 (with SSSE3)
  bool avx2 = false;   // x86-64 AVX2, usable by the operating system
  bool shani = false;  // x86-64 SHA extensions
  bool neon = false;   // arm64 Advanced SIMD
  bool sha2 = false;   // arm64 SHA-256 instructions
};

const CpuFeatures& cpu_features() noexcept;

}  // namespace velkor::crypto

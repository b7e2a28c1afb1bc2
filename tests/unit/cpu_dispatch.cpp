// The run-time choice among a primitive's implementations: the best one the
// CPU supports, or the fastest in a timed trial where one is given, and by
// name for tests and benchmarks; and the hash tables' first choices.
#include <gtest/gtest.h>

#include <chrono>

#include "cpu/dispatch.h"
#include "cpu/features.h"
#include "crypto/blake2s_impl.h"
#include "crypto/sha256_impl.h"

namespace {

struct Impl {
  const char* name;
  bool (*supported)() noexcept;
  int (*fn)() noexcept;
};

int slow() noexcept {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
  while (std::chrono::steady_clock::now() < end) {
  }
  return 1;
}
int fast() noexcept { return 2; }
int missing() noexcept { return 3; }
bool yes() noexcept { return true; }
bool no() noexcept { return false; }
void trial(const Impl& i) noexcept { (void)i.fn(); }

constexpr Impl kImpls[] = {{"absent", no, missing}, {"wide", yes, slow}, {"portable", yes, fast}};

TEST(CpuDispatch, BestSupportedFirstWithoutATrial) {
  velkor::Dispatch<Impl> d{kImpls};
  EXPECT_STREQ(d.get().name, "wide") << "the unsupported one is never chosen";
  EXPECT_TRUE(d.use("portable"));
  EXPECT_EQ(d.get().fn(), 2);
  EXPECT_FALSE(d.use("absent"));
  EXPECT_FALSE(d.use("nonexistent"));
  EXPECT_STREQ(d.get().name, "portable") << "a refused choice changes nothing";
  d.reset();
  EXPECT_STREQ(d.get().name, "wide");
}

TEST(CpuDispatch, TrialPicksTheFastestSupportedOnce) {
  velkor::Dispatch<Impl> d{kImpls, trial};
  EXPECT_STREQ(d.get().name, "portable");
  EXPECT_TRUE(d.use("wide"));
  d.reset();
  EXPECT_STREQ(d.get().name, "portable");
}

TEST(CpuDispatch, HashTablesStartWithTheCpusBest) {
  namespace vc = velkor::crypto;
  EXPECT_STREQ(vc::sha256_impls().back().name, "portable");
  EXPECT_STREQ(vc::blake2s_impls().back().name, "portable");
#if defined(__x86_64__)
  EXPECT_STREQ(vc::sha256_active().name, velkor::cpu::x86_sha() ? "shani" : "portable");
#elif defined(__aarch64__)
  EXPECT_STREQ(vc::sha256_active().name, velkor::cpu::arm64_sha2() ? "armv8" : "portable");
#endif
  EXPECT_TRUE(vc::blake2s_active().supported());
}

}  // namespace

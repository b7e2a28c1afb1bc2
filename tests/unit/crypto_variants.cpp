// The run-time choice among a primitive's implementations: by CPU support,
// by a timed trial where one is given, and by name for tests and benchmarks.
#include <gtest/gtest.h>

#include <chrono>

#include "crypto/blake2s_impl.h"
#include "crypto/cpu_features.h"
#include "crypto/sha256_impl.h"
#include "crypto/variant.h"

namespace vc = velkor::crypto;

namespace {

using Fn = int (*)() noexcept;
// Spins for 300 microseconds of steady-clock time, so a timed trial ranks this one behind fast().
// The return values 1, 2 and 3 tell which function a set has picked.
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
void trial(Fn fn) noexcept { (void)fn(); }

// The order matters. "wide" is the last supported entry, so it wins when no trial is given, and it
// is also the slow one, so a trial must give the opposite answer. "absent" stands last to show
// that position alone does not win.
constexpr vc::Variant<Fn> kTable[] = {{"portable", fast, yes}, {"wide", slow, yes}, {"absent", missing, no}};

TEST(CryptoVariants, LastSupportedWinsWithoutATrial) {
  vc::VariantSet<Fn> set{kTable};
  EXPECT_STREQ(set.active().name, "wide") << "the unsupported variant is never chosen";
  EXPECT_TRUE(set.select("portable"));
  EXPECT_EQ(set.active().fn(), 2);
  EXPECT_FALSE(set.select("absent"));
  EXPECT_FALSE(set.select("nonexistent"));
  EXPECT_STREQ(set.active().name, "portable") << "a refused choice changes nothing";
  set.select_best();
  EXPECT_STREQ(set.active().name, "wide");
}

TEST(CryptoVariants, TrialPicksTheFastestSupported) {
  vc::VariantSet<Fn> set{kTable, trial};
  EXPECT_STREQ(set.active().name, "portable");
  EXPECT_TRUE(set.select("wide"));
  // Selecting by name is a temporary override: select_best() goes back from "wide" to the trial's
  // winner.
  set.select_best();
  EXPECT_STREQ(set.active().name, "portable") << "decided once";
}

TEST(CryptoVariants, LibraryTablesMatchTheCpu) {
  const auto& cpu = vc::cpu_features();
  EXPECT_STREQ(vc::sha256_variants().all().front().name, "portable");
  // No active BLAKE2s variant is asserted below, just the table's first entry.
  EXPECT_STREQ(vc::blake2s_variants().all().front().name, "portable");
#if defined(__x86_64__)
  EXPECT_STREQ(vc::sha256_variants().active().name, cpu.shani ? "shani" : "portable");
#elif defined(__aarch64__)
  EXPECT_STREQ(vc::sha256_variants().active().name, cpu.sha2 ? "armv8" : "portable");
#else
  (void)cpu;
#endif
}

}  // namespace

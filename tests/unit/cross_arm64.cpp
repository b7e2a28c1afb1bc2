// The arm64 fast paths of the hash primitives (ARMv8 SHA-2 instructions,
// NEON BLAKE2s), which this machine cannot run natively: the crypto sources
// are built with the arm64 cross compiler and run under the user-mode
// emulator with every CPU feature on (tests/cross/hash_variants.cpp compares
// each variant with the portable one). Skipped when either tool is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/process.h"

using namespace velkor::test;
namespace fs = std::filesystem;

namespace {

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t a = 0; a <= dirs.size();) {
    const std::size_t b = std::min(dirs.find(':', a), dirs.size());
    const std::string candidate = dirs.substr(a, b - a) + "/" + name;
    if (b > a && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    a = b + 1;
  }
  return "";
}

int run(std::vector<std::string> argv, std::string* log, std::chrono::seconds timeout) {
  Process p({.argv = std::move(argv), .sandbox = false});
  const int rc = p.wait(timeout);
  *log = p.log();
  return rc;
}

TEST(CrossArm64, EveryHashVariantAgreesWithPortable) {
  const std::string cxx = on_path("aarch64-linux-gnu-g++"), qemu = on_path("qemu-aarch64");
  if (cxx.empty() || qemu.empty()) GTEST_SKIP() << "no arm64 cross compiler or emulator";
  const fs::path src = VELKOR_SOURCE_DIR;
  const fs::path exe = fs::temp_directory_path() / ("velkor-hash-variants-" + std::to_string(getpid()));
  std::vector<std::string> argv = {cxx, "-O1", "-std=c++20", "-static", "-Wall", "-Werror",
                                   "-I" + (src / "lib").string(), "-o", exe.string(),
                                   (src / "tests/cross/hash_variants.cpp").string()};
  for (const auto& e : fs::directory_iterator(src / "lib/crypto"))
    if (e.path().extension() == ".cpp") argv.push_back(e.path().string());
  std::string log;
  ASSERT_EQ(run(argv, &log, std::chrono::seconds(120)), 0) << log;
  const int rc = run({qemu, "-cpu", "max", exe.string()}, &log, std::chrono::seconds(60));
  fs::remove(exe);
  EXPECT_EQ(rc, 0) << log;
  EXPECT_NE(log.find("sha256/armv8: ok"), std::string::npos) << log;
  EXPECT_NE(log.find("blake2s/neon: ok"), std::string::npos) << log;
}

}  // namespace

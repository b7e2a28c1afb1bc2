// The ARM fast paths of the hash primitives (ARMv8 SHA-2 instructions, NEON
// BLAKE2s), which this machine cannot run natively: the crypto sources are
// built with the cross compilers of the boards (arm64; 32-bit ARMv7 with
// NEON) and run under the user-mode emulator (tests/cross/hash_variants.cpp
// compares each variant with the portable one). Skipped when a tool is
// missing.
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

struct Target {
  const char* name;
  const char* cxx;
  const char* emulator;
  std::vector<std::string> flags;
  std::vector<std::string> expect;  // lines the check must print
};

const Target kTargets[] = {
    {"arm64", "aarch64-linux-gnu-g++", "qemu-aarch64", {"-cpu", "max"},
     {"sha256/armv8: ok", "blake2s/neon: ok"}},
    {"armv7", "arm-linux-gnueabihf-g++", "qemu-arm", {"-mcpu=cortex-a7", "-mfpu=neon-vfpv4"},
     {"blake2s/neon: ok"}},
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class CrossArm : public testing::TestWithParam<Target> {};

TEST_P(CrossArm, EveryHashVariantAgreesWithPortable) {
  const Target& t = GetParam();
  const std::string cxx = on_path(t.cxx), emulator = on_path(t.emulator);
  if (cxx.empty() || emulator.empty()) GTEST_SKIP() << "no " << t.cxx << " or " << t.emulator;
  const fs::path src = VELKOR_SOURCE_DIR;
  const fs::path exe = fs::temp_directory_path() /
                       ("velkor-hash-variants-" + std::string(t.name) + "-" + std::to_string(getpid()));
  std::vector<std::string> argv = {cxx, "-O1", "-std=c++20", "-static", "-Wall", "-Werror",
                                   "-I" + (src / "lib").string(), "-o", exe.string(),
                                   (src / "tests/cross/hash_variants.cpp").string()};
  std::vector<std::string> run_argv = {emulator};
  for (const auto& f : t.flags) (f.rfind("-m", 0) == 0 ? argv : run_argv).push_back(f);
  for (const auto& e : fs::directory_iterator(src / "lib/crypto"))
    if (e.path().extension() == ".cpp") argv.push_back(e.path().string());
  std::string log;
  ASSERT_EQ(run(argv, &log, std::chrono::seconds(120)), 0) << log;
  run_argv.push_back(exe.string());
  const int rc = run(run_argv, &log, std::chrono::seconds(60));
  fs::remove(exe);
  EXPECT_EQ(rc, 0) << log;
  for (const auto& line : t.expect) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Boards, CrossArm, testing::ValuesIn(kTargets),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

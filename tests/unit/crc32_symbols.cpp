// crc32 is a name libvelkor shares with zlib, with another meaning. The
// library never pulls zlib in, so a program that loads libvelkor gets our
// crc32; gzip archives are extracted by the tar program in its own process,
// which is unaffected.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/temp_root.h"

namespace {

using CrcFn = unsigned (*)(unsigned, unsigned char*, unsigned);

TEST(Crc32Symbol, LibvelkorBringsNoZlibAndExportsOurCrc32) {
  std::string lib = std::string(VELKOR_BIN_DIR) + "/../lib/libvelkor.so.0";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_EQ(dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr) << "zlib got loaded with libvelkor";
  auto make = reinterpret_cast<void (*)()>(dlsym(h, "make_crc_table"));
  auto crc = reinterpret_cast<CrcFn>(dlsym(h, "crc32"));
  ASSERT_TRUE(make && crc);
  make();
  unsigned char check[] = "123456789";
  EXPECT_EQ(crc(0xFFFFFFFF, check, 9), 0x340BC6D9u) << "JAMCRC, not zlib's 0xCBF43926";
  // Whatever the program resolves by name first is ours as well.
  auto global = reinterpret_cast<CrcFn>(dlsym(RTLD_DEFAULT, "crc32"));
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global(0xFFFFFFFF, check, 9), 0x340BC6D9u);
  dlclose(h);
}

int run(std::vector<std::string> argv) {
  velkor::test::Process p({.argv = std::move(argv)});
  return p.wait(std::chrono::seconds(20));
}

TEST(Crc32Symbol, GzipArchivesStillExtractBesideIt) {
  velkor::test::TempRoot root;
  root.write("/src/dir/a.txt", "first file\n");
  root.write("/src/b.bin", std::string(100000, 'x') + "end");
  ASSERT_EQ(run({"tar", "-czf", root.path("/pkg.tar.gz"), "-C", root.path("/src"), "."}), 0);
  root.mkdir("/out");
  ASSERT_EQ(run({"tar", "-xzf", root.path("/pkg.tar.gz"), "-C", root.path("/out")}), 0);
  EXPECT_EQ(root.read("/out/dir/a.txt"), "first file\n");
  EXPECT_EQ(root.read("/out/b.bin"), std::string(100000, 'x') + "end");
}

}  // namespace

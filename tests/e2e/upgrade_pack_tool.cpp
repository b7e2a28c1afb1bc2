// velkor-pack as a release engineer runs it: a package made from a
// directory installs on the board (same key file, same derivation); inspect
// shows the header and the members; verify judges platform, supply,
// signature and hostile members as the board would; usage errors exit 64.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/process.h"
#include "support/upgrade_fixture.h"
#include "velkor.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {

class PackTool : public UpgradeTest {
 protected:
  int pack(const std::vector<std::string>& args) {
    ProcessOptions o;
    o.argv = {built_program("velkor-pack")};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"VELKOR_ROOT", root.dir()}};  // the key file below the root
    o.sandbox = false;                      // writes only the named files
    Process p(o);
    int st = p.wait(20s);
    out = p.log();
    return st;
  }
  void make_dir() {
    root.write("/src/upgrade.sh", "#!/bin/sh\necho installed > \"$VELKOR_ROOT/tmp/installed\"\n");
    root.write("/src/package_type", "H6\nZYNQ\n");
    root.write("/src/upgrade-files/rootfs.img", std::string(5000, 'z'));
  }
  bool shows(const std::string& s) const { return out.find(s) != std::string::npos; }
  std::string out;
};

TEST_F(PackTool, APackageFromADirectoryInstallsOnTheBoard) {
  make_dir();
  ASSERT_EQ(
      pack({"create", "--version", "7", "--expire", "48", root.path("/src"), root.path("/p.bin")}),
      0)
      << out;
  ASSERT_EQ(pack({"inspect", root.path("/p.bin")}), 0) << out;
  for (const char* s :
       {"ih_tag: 0x9A5BA57C (ok)", "ih_magic: 0x8C790AFE (firmware)", "ih_version: 7",
        "ih_expire: 48 hours (valid now)", "sizes: ok", ", ok)\nih_md5:", "signature: none",
        "archive: gzip tar, every member stays inside /tmp", " package_type\n",
        " upgrade-files/rootfs.img\n"})
    EXPECT_TRUE(shows(s)) << s << "\n" << out;
  EXPECT_EQ(pack({"verify", "--platform", "ZYNQ", root.path("/p.bin")}), 0) << out;
  EXPECT_EQ(pack({"verify", "--platform", "H3", root.path("/p.bin")}), 1);
  EXPECT_TRUE(shows("REFUSED: package type error (doesn't support H3)"));

  root.write("/tmp/upgrade-package.bin", root.read("/p.bin"));
  EXPECT_EQ(upgrade_miner_ok(const_cast<char*>("/tmp/upgrade-package.bin")), 1);
  started_ = true;
  ASSERT_TRUE(finished());
  EXPECT_EQ(root.read("/tmp/installed"), "installed\n");
  EXPECT_EQ(root.read("/tmp/upgrade-files/rootfs.img"), std::string(5000, 'z'));
}

TEST_F(PackTool, VerifyJudgesAsTheBoardDoes) {
  make_dir();
  auto vendor = make_signing_key(root, "vendor");
  auto other = make_signing_key(root, "other");
  ASSERT_EQ(pack({"create", "--sign", vendor.private_pem, root.path("/src"), root.path("/s.bin")}),
            0)
      << out;
  EXPECT_EQ(pack({"verify", "--pubkey", vendor.public_pem, root.path("/s.bin")}), 0) << out;
  EXPECT_EQ(pack({"verify", "--pubkey", other.public_pem, root.path("/s.bin")}), 1);
  EXPECT_TRUE(shows("REFUSED: bad signature")) << out;

  ASSERT_EQ(pack({"create", "--magic", "power", "--chip", "10", "--vendor", "1", root.path("/src"),
                  root.path("/psu.bin")}),
            0);
  EXPECT_EQ(pack({"verify", "--supply", "UNIT11:1", root.path("/psu.bin")}), 1);
  EXPECT_TRUE(shows("Power firmware error") || shows("power firmware for another supply")) << out;
  EXPECT_EQ(pack({"verify", "--supply", "UNIT10:1", root.path("/psu.bin")}), 0) << out;

  root.write("/evil.tgz",
             gzip_bytes(tar_bytes({{"l", '2', "", "/etc"}, {"l/passwd", '0', "x", ""}})));
  ASSERT_EQ(pack({"create", "--archive", root.path("/evil.tgz"), root.path("/evil.bin")}), 0)
      << out;
  EXPECT_EQ(pack({"verify", root.path("/evil.bin")}), 1);
  EXPECT_TRUE(shows("symbolic link to /etc leaves the directory")) << out;

  ASSERT_EQ(
      pack({"create", "--time", "1000", "--expire", "1", root.path("/src"), root.path("/old.bin")}),
      0);
  EXPECT_EQ(pack({"verify", root.path("/old.bin")}), 1);
  EXPECT_TRUE(shows("REFUSED: expired"));
}

TEST_F(PackTool, UsageAndKeyErrors) {
  EXPECT_EQ(pack({}), 64);
  EXPECT_EQ(pack({"create", root.path("/src")}), 64);
  EXPECT_EQ(pack({"frobnicate", "x"}), 64);
  EXPECT_EQ(pack({"create", "--magic", "toaster", "a", "b"}), 64);
  make_dir();
  root.write("/bad.key", "not hex\n");
  EXPECT_EQ(
      pack({"create", "--key-file", root.path("/bad.key"), root.path("/src"), root.path("/x.bin")}),
      1);
  EXPECT_TRUE(shows("malformed package key file")) << out;
  EXPECT_FALSE(root.exists("/x.bin"));
}

}  // namespace

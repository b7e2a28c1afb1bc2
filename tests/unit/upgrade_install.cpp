// Installation of upgrade packages: a good package is decrypted, extracted
// by the tar program beside libvelkor's own crc32, checked against the
// platform and installed by its own script in the background; the marker
// keeps a second upgrade out; the platform check by list and by script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>

#include "support/fake_commands.h"
#include "support/fault_io.h"
#include "support/process.h"
#include "support/upgrade_fixture.h"
#include "velkor.h"

using namespace velkor;
using namespace velkor::test;
using namespace std::chrono_literals;

namespace {

class Install : public UpgradeTest {};

TEST_F(Install, GoodPackageRunsItsScriptInTheBackground) {
  auto pkg = good_package();
  ASSERT_EQ(install(pkg), 1);
  for (const char* step :
       {"Verifying upgrade package (Support new package only).",
        "Upgrade package verification passed.", "Start decrypting package.",
        "Decrypting package passed.", "Extracting /tmp/upgrade-package.tgz passed.",
        "Platform verification passed."})
    EXPECT_TRUE(logged(step)) << step;
  // The archive went through tar in this process, which also exports crc32.
  EXPECT_EQ(root.read("/tmp/upgrade-files/rootfs.img"), std::string(3000, 'r'));
  EXPECT_TRUE(root.exists("/tmp/package_type"));  // the marker, until the script has run
  struct stat st {};
  ASSERT_EQ(::stat(root.path("/tmp/upgrade-package.tgz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only ih_datasize bytes of the padded plain text reach the archive file.
  EXPECT_EQ(static_cast<uint32_t>(st.st_size), uint32_t{pkg[28]} | uint32_t{pkg[29]} << 8 |
                                                   uint32_t{pkg[30]} << 16 |
                                                   uint32_t{pkg[31]} << 24);
  EXPECT_NE(st.st_size, static_cast<off_t>(pkg.size() - 184));
  EXPECT_TRUE(eventually([&] { return logged("Start running upgrade thread."); }, 2000ms));
  ASSERT_TRUE(finished());
  EXPECT_EQ(root.read("/tmp/installed"), "installed\n");
  EXPECT_FALSE(root.exists("/tmp/package_type"));
  EXPECT_TRUE(root.exists("/tmp/upgrade-package.bin"));  // the caller's file stays
}

TEST_F(Install, MarkerKeepsASecondUpgradeOut) {
  root.write("/tmp/package_type", "ZYNQ\n");
  EXPECT_EQ(upgrade_miner_ok(const_cast<char*>("/tmp/no-such-package.bin")), 0);
  EXPECT_TRUE(
      log.has(LOG_WARNING, "Upgrade failed: another upgrading progress is in progress now."));
  EXPECT_FALSE(logged("Upgrade package verification failed."));  // the package was never opened
  EXPECT_TRUE(root.exists("/tmp/package_type"));
}

TEST_F(Install, ASecondCallWhileInstallingIsRefused) {
  ASSERT_EQ(install(good_package()), 1);
  EXPECT_EQ(install(good_package()), 0);
  EXPECT_TRUE(
      log.has(LOG_WARNING, "Upgrade failed: another upgrading progress is in progress now."));
}

struct platform_case {
  const char* name;
  std::string package_type;       // "" : none at the top
  std::vector<tar_member> extra;  // further members
  const char* platform;           // nullptr: unset
  int expect;
  const char* message;  // logged on refusal (err), or nullptr
};

TEST_F(Install, PlatformCheck) {
  const std::string fail_script =
      "#!/bin/sh\ntouch \"$VELKOR_ROOT/tmp/platform_verification_failed\"\n";
  const platform_case cases[] = {
      {"listed", "H6\nZYNQ\n", {}, "ZYNQ", 1, nullptr},
      {"prefix of a longer line", "ZYNQ-7010\n", {}, "ZYNQ", 1, nullptr},
      {"longer name than the line",
       "ZYN\n",
       {},
       "ZYNQ",
       0,
       "package type error (doesn't support ZYNQ)"},
      {"not listed", "H3\nH6\n", {}, "ZYNQ", 0, "package type error (doesn't support ZYNQ)"},
      {"no list", "", {}, "ZYNQ", 0, "no package_type in upgrading package"},
      {"list under upgrade-files",
       "",
       {{"upgrade-files/package_type", '0', "ZYNQ\n", ""}},
       "ZYNQ",
       1,
       nullptr},
      {"platform unset", "ZYNQ\n", {}, nullptr, 0, nullptr},
      {"platform empty", "ZYNQ\n", {}, "", 0, nullptr},
      {"script passes, list not consulted",
       "H3\n",
       {{"platform_verification.sh", '0', "#!/bin/sh\nexit 0\n", ""}},
       "ZYNQ",
       1,
       nullptr},
      {"script fails",
       "ZYNQ\n",
       {{"platform_verification.sh", '0', fail_script, ""}},
       "ZYNQ",
       0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    root.write("/tmp/platform_verification_failed", "stale\n");  // removed before a script runs
    (void)::unlink(root.path("/tmp/package_type").c_str());
    (void)::unlink(root.path("/tmp/platform_verification.sh").c_str());
    (void)::unlink(root.path("/tmp/upgrade-files/package_type").c_str());
    c.platform ? (void)::setenv("CONTROL_BOARD_PLATFORM", c.platform, 1)
               : (void)::unsetenv("CONTROL_BOARD_PLATFORM");
    std::vector<tar_member> ms = {{"upgrade.sh", '0', "#!/bin/sh\n", ""},
                                  {"upgrade-files/", '5', "", ""}};
    if (!c.package_type.empty()) ms.push_back({"package_type", '0', c.package_type, ""});
    ms.insert(ms.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(install(make_package(gzip_bytes(tar_bytes(ms)))), c.expect);
    if (c.message) {
      EXPECT_TRUE(log.has(LOG_ERR, c.message));
    }
    if (c.expect == 1) {
      EXPECT_TRUE(finished());
    } else {
      EXPECT_TRUE(logged("Platform verification failed."));
      EXPECT_FALSE(root.exists("/tmp/package_type"));
    }
  }
}

TEST_F(Install, ExtractionRemovesTheOldInstallerFirst) {
  root.write("/tmp/upgrade-rootfs/old", "old");
  ASSERT_EQ(install(good_package()), 1);
  EXPECT_FALSE(root.exists("/tmp/upgrade-rootfs/old"));
}

TEST_F(Install, FailedTarRemovesTheMarker) {
  FakeCommands fake;
  fake.on("tar", "", 2);
  root.write("/tmp/package_type", "");  // as if tar had got that far
  (void)::unlink(root.path("/tmp/package_type").c_str());
  EXPECT_EQ(install(good_package()), 0);
  EXPECT_TRUE(log.has(LOG_WARNING, "Extracting /tmp/upgrade-package.tgz failed."));
  EXPECT_FALSE(root.exists("/tmp/package_type"));
}

// Fail the 1st, 2nd ... call of the I/O table until the upgrade goes
// through: each failure answers 0 with no descriptor leaked and no marker
// left behind; a failure of an operation whose result does not matter (a
// close, the removal of old files) may still install.
TEST_F(Install, FaultLoop) {
  auto pkg = good_package();
  int n = 1;
  for (; n < 400; ++n) {
    SCOPED_TRACE(n);
    root.write("/tmp/upgrade-package.bin", std::string(pkg.begin(), pkg.end()));
    const int fds = open_fd_count();
    int r;
    bool fired;
    {
      FailNth fail(n, FAULT_ALL);
      r = upgrade_miner_ok(const_cast<char*>("/tmp/upgrade-package.bin"));
      fired = fail.fired();
    }
    if (r == 1) {
      started_ = true;
      ASSERT_TRUE(finished());
      if (!fired) break;
      continue;
    }
    EXPECT_TRUE(fired);
    EXPECT_EQ(open_fd_count(), fds);
    EXPECT_FALSE(root.exists("/tmp/package_type"));
  }
  EXPECT_LT(n, 400);
  EXPECT_GT(n, 5);
}

}  // namespace

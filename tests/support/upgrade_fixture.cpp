// The upgrade test fixture; see upgrade_fixture.h.
#include "support/upgrade_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "support/process.h"
#include "upgrade_miner_new/package.h"
#include "velkor.h"

namespace velkor::test {

using namespace std::chrono_literals;

// Static because the supply functions are plain function pointers and get no fixture object to
// read from.
std::string UpgradeTest::supply_name = "UNIT11";
int UpgradeTest::supply_vendor = 1;
int UpgradeTest::supply_calls = 0;

namespace {
int fake_name(char* n16) {
  ++UpgradeTest::supply_calls;
  // Cuts the name to 15 characters plus the terminating null, to fit the 16-byte buffer.
  std::snprintf(n16, 16, "%s", UpgradeTest::supply_name.c_str());
  return 0;
}
int fake_vender() { return UpgradeTest::supply_vendor; }
const upgrade::supply_ops k_fake{fake_name, fake_vender};
}  // namespace

void UpgradeTest::SetUp() {
  root.activate();
  install_upgrade_key(root);
  root.mkdir("/tmp");
  ::setenv("CONTROL_BOARD_PLATFORM", "ZYNQ", 1);
  ::unsetenv("VELKOR_UPGRADE_PUBKEY");
  // The statics outlive each fixture, so values set by an earlier test are put back here.
  supply_name = "UNIT11";
  supply_vendor = 1;
  supply_calls = 0;
  upgrade::use_supply(&k_fake);
  upgrade::set_install_delay(50ms);  // the board waits a second
}

void UpgradeTest::TearDown() {
  // The wait comes before the fake supply is withdrawn, since an installation still running may
  // use it. EXPECT rather than ASSERT lets the cleanup below run even after a timeout.
  if (started_) {
    EXPECT_TRUE(finished());
  }
  upgrade::use_supply(nullptr);
  upgrade::set_install_delay(1000ms);
}

int UpgradeTest::install(const std::vector<uint8_t>& package) {
  root.write("/tmp/upgrade-package.bin", std::string(package.begin(), package.end()));
  int r = upgrade_miner_ok(const_cast<char*>("/tmp/upgrade-package.bin"));
  // Only a result of 1 makes TearDown wait for the installation.
  if (r == 1) started_ = true;
  return r;
}

// Compares the whole text and ignores the priority, unlike LogCapture::has().
bool UpgradeTest::logged(const std::string& text) const {
  for (const auto& r : log.records())
    if (r.text == text) return true;
  return false;
}

bool UpgradeTest::finished() {
  bool done = eventually([&] { return logged("Upgrading finished."); }, 5000ms);
  if (done) {
    started_ = false;
    // Clearing keeps this message from satisfying the wait for a later installation. A test must
    // therefore check other log lines before it calls finished(). After a timeout the log stays as
    // it was.
    log.clear();
  }
  return done;
}

}  // namespace velkor::test

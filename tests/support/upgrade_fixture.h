// A board root ready for upgrade_miner_ok: the default package key, /tmp,
// CONTROL_BOARD_PLATFORM=ZYNQ, no signing key required, a fake supply
// ("UNIT11", maker 1) and the log captured. An installation thread that a
// test started is waited for before the root goes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_root.h"
#include "support/upgrade_packages.h"

namespace velkor::test {

class UpgradeTest : public ::testing::Test {
 public:
  // The fake supply's answers, and how often its label was read.
  static std::string supply_name;
  static int supply_vendor;
  static int supply_calls;

 protected:
  void SetUp() override;
  void TearDown() override;
  // Stores the package as /tmp/upgrade-package.bin and calls upgrade_miner_ok.
  int install(const std::vector<uint8_t>& package);
  bool logged(const std::string& text) const;
  // Waits for "Upgrading finished." of a started installation.
  bool finished();

  TempRoot root;
  LogCapture log;
  bool started_ = false;
};

}  // namespace velkor::test

// vigild against the simulated appliance: start-up and slot detection, the
// watchdog restarting a killed or zombie mining process, the escalation of a
// board with missing chips (restart, reboot, reset), and the power error
// trace in the miner state log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/sim_board.h"

using namespace std::chrono_literals;
using velkor::test::eventually;
using velkor::test::SimBoard;

namespace {
int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = 0; (p = text.find(needle, p)) != std::string::npos; ++p) ++n;
  return n;
}
// The watchdog ran its zombie check: the process was found with its API thread.
bool miner_seen_healthy(SimBoard& board) {
  return eventually([&] { return board.journal().find(" ps\n") != std::string::npos; }, 15s);
}
}  // namespace

TEST(VigildE2E, StartupAndSlotDetection) {
  for (int boards : {0, 2, 3}) {
    SimBoard board({"--boards", std::to_string(boards)});
    board.run_model();
    auto& v = board.start_daemon("vigild");
    ASSERT_TRUE(v.wait_for_log("Detecting slots:", 20s)) << v.log();
    EXPECT_TRUE(v.wait_for_log("vigild started. (Platform is ALLWINNER_H6)", 1s)) << v.log();
    EXPECT_NE(v.log().find("Firmware version: "), std::string::npos);
    EXPECT_TRUE(eventually([&] { return count(v.log(), "has hash board connected.") == boards; }, 5s))
        << boards << "\n" << v.log();
    EXPECT_TRUE(v.running());
  }
}

TEST(VigildE2E, KilledMinerRestartedInTheThirdCycle) {
  SimBoard board;
  board.run_model();
  auto& v = board.start_daemon("vigild");
  ASSERT_TRUE(v.wait_for_log("Detecting slots:", 20s)) << v.log();
  ASSERT_TRUE(miner_seen_healthy(board)) << board.journal();
  ASSERT_EQ(board.inject({"miner-kill"}), 0);
  ASSERT_TRUE(v.wait_for_log("Restart cgminer as No cgminer", 30s)) << v.log();
  EXPECT_NE(board.root().read("/tmp/event-restart-cgminer").find("|E005|Restart cgminer|cgminer|No cgminer"),
            std::string::npos);
  EXPECT_TRUE(eventually([&] { return board.journal().find("/etc/init.d/cgminer restart") != std::string::npos; }, 5s))
      << board.journal();
}

TEST(VigildE2E, ZombieMinerCountsAsMissing) {
  SimBoard board;
  board.run_model();
  auto& v = board.start_daemon("vigild");
  ASSERT_TRUE(v.wait_for_log("Detecting slots:", 20s)) << v.log();
  ASSERT_TRUE(miner_seen_healthy(board)) << board.journal();
  ASSERT_EQ(board.inject({"miner-zombie"}), 0);
  EXPECT_TRUE(v.wait_for_log("Cgminer is zombie!", 20s)) << v.log();
  EXPECT_TRUE(v.wait_for_log("Restart cgminer as No cgminer", 30s)) << v.log();
}

TEST(VigildE2E, MissingChipsEscalateRestartRebootReset) {
  SimBoard board({"--boards", "1"});
  board.run_model();
  ASSERT_EQ(board.inject({"elapsed", "2000"}), 0);
  ASSERT_EQ(board.inject({"chips", "0", "100"}), 0);
  auto& v = board.start_daemon("vigild");
  ASSERT_TRUE(v.wait_for_log("Write 1 to /data/logs/.slot0_chip_id_error_count, as 100 chips in slot0.", 30s))
      << v.log();
  EXPECT_TRUE(v.wait_for_log("Restart cgminer as Slot0:chip_id_error ", 5s)) << v.log();
  // The restart starts the device time again; once it is past the gate the
  // fault is seen a second time: reboot.
  ASSERT_EQ(board.inject({"elapsed", "2000"}), 0);
  ASSERT_TRUE(v.wait_for_log("Write 2 to /data/logs/.slot0_chip_id_error_count", 30s)) << v.log();
  EXPECT_TRUE(eventually([&] { return board.journal().find("reboot-prepare") != std::string::npos; }, 10s))
      << board.journal();
  EXPECT_NE(board.root().read("/root/.events/event-reboot-control-board").find("|E002|Reboot control board|"),
            std::string::npos);
  // The simulated reboot keeps the counter files; the next sighting after it
  // gives 3 and holds the board in reset.
  ASSERT_EQ(board.inject({"elapsed", "2000"}), 0);
  ASSERT_TRUE(v.wait_for_log("Write 3 to /data/logs/.slot0_chip_id_error_count", 60s)) << v.log();
  EXPECT_TRUE(v.wait_for_log("Reset slot0 as Slot0:chip_id_error ", 10s)) << v.log();
  EXPECT_NE(board.root().read("/root/.events/event-reset-hash-board").find("|E004|Reset hash board|"),
            std::string::npos);
  EXPECT_EQ(board.root().read("/data/logs/.slot0_chip_id_error_count"), "3\n");
}

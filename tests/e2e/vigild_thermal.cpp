// vigild's thermal control and supply monitor against the simulated board:
// overheat protection entered and left, a failing sensor resetting its
// board, all sensors failing rebooting the control board, a stalled fan
// stopping and restarting the mining process, and the supply's error word
// traced into the miner state log.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "support/sim_board.h"

using namespace std::chrono_literals;
using velkor::test::eventually;
using velkor::test::SimBoard;

namespace {
// Fan detection ends with automatic control switched on.
void wait_detected(velkor::test::Process& v) {
  // The ASSERT_ macros return from the enclosing function, so this helper has to stay void. The
  // tests that inject faults call it first, so that a fault meets a daemon that already controls
  // its fans.
  ASSERT_TRUE(v.wait_for_log("Set fan auto speed mode enabled", 60s)) << v.log();
}
}  // namespace

// The configuration is edited before the model and the daemon start, so the lowered limit is in
// place from the daemon's first read. The first log line checked proves that the new limit was
// taken up. The later ones follow one pass through protection: miner stopped, protection done,
// miner restarted.
TEST(VigildThermalE2E, OverheatEnteredAndLeft) {
  SimBoard board({"--boards", "2"});
  // Protection at 50 + 15 = 65 degrees, target 70: the boards' ~68 degrees
  // enter protection and leave it again in the same cycle.
  std::string powers = board.root().read("/etc/config/powers");
  // The pattern takes whatever number the file holds, so the test does not depend on the shipped
  // default.
  powers = std::regex_replace(powers, std::regex("board_temp_protect '[0-9]+'"), "board_temp_protect '50'");
  board.root().write("/etc/config/powers", powers);
  board.run_model();
  auto& v = board.start_daemon("vigild");
  ASSERT_TRUE(v.wait_for_log("Overheat protection temp is 65", 20s)) << v.log();
  ASSERT_TRUE(v.wait_for_log("Stop cgminer as entering overheat protection", 60s)) << v.log();
  EXPECT_TRUE(v.wait_for_log("Temperature overheat protection done.", 5s)) << v.log();
  EXPECT_TRUE(v.wait_for_log("Restart cgminer as exiting overheat protection", 10s)) << v.log();
  EXPECT_NE(board.root().read("/tmp/fan_runtime.cfg").find("-10.0"), std::string::npos)
      << board.root().read("/tmp/fan_runtime.cfg");
}

// The board has two slots and the fault hits only slot 1, so this stays a single-board failure and
// not the all-sensors case. The reset must show up in the log, in the event record and as an error
// code file.
TEST(VigildThermalE2E, FailingSensorResetsItsBoard) {
  SimBoard board({"--boards", "2"});
  board.run_model();
  auto& v = board.start_daemon("vigild");
  wait_detected(v);
  ASSERT_EQ(board.inject({"sensor", "1", "forever"}), 0);
  ASSERT_TRUE(v.wait_for_log("Slot1: Sensor error count = 10, reset the hash board if not reseted.", 30s)) << v.log();
  EXPECT_TRUE(v.wait_for_log("Reset slot1 as Slot1 temp sensor error", 5s)) << v.log();
  EXPECT_NE(board.root().read("/root/.events/event-reset-hash-board").find("|E009|Reset hash board|cgminer|Slot1 temp sensor error"),
            std::string::npos);
  EXPECT_TRUE(board.root().exists("/tmp/error_code/321"));
}

// With one board, failing the sensor of slot 0 means that no working sensor is left.
TEST(VigildThermalE2E, AllSensorsFailingRebootsAfterThirtySeconds) {
  SimBoard board({"--boards", "1"});
  board.run_model();
  auto& v = board.start_daemon("vigild");
  wait_detected(v);
  ASSERT_EQ(board.inject({"sensor", "0", "forever"}), 0);
  ASSERT_TRUE(v.wait_for_log("All temp sensors are invalid, will reboot the control board in 30 seconds.", 30s))
      << v.log();
  // The clock starts when the announcement is seen, which can be a little after the daemon wrote
  // it. The measured delay may therefore fall short of 30 seconds, and the lower bound of 25
  // allows for that. The 45 seconds of polling leave room above.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return board.journal().find("reboot-prepare") != std::string::npos; }, 45s))
      << board.journal();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 25s);
  EXPECT_NE(board.root().read("/root/.events/event-reboot-control-board").find("|E001|Reboot control board|cgminer|All sensors invalid"),
            std::string::npos);
}

TEST(VigildThermalE2E, StalledFansStopAndRestartTheMiner) {
  SimBoard board({"--boards", "1"});
  board.run_model();
  auto& v = board.start_daemon("vigild");
  wait_detected(v);
  // Both fans are stalled because the message checked below speaks of all fans.
  ASSERT_EQ(board.inject({"fan-stall", "0"}), 0);
  ASSERT_EQ(board.inject({"fan-stall", "1"}), 0);
  ASSERT_TRUE(v.wait_for_log("Stop cgminer as fan error", 60s)) << v.log();
  EXPECT_TRUE(v.wait_for_log("fans are all in low error speed", 1s));
  // Lifting the injected faults lets the fans recover, which the restart message depends on.
  ASSERT_EQ(board.inject({"clear"}), 0);
  EXPECT_TRUE(v.wait_for_log("Restart cgminer as fan error->ok", 30s)) << v.log();
}

TEST(VigildThermalE2E, SupplyErrorWordTracedIntoTheStateLog) {
  SimBoard board({"--boards", "1"});
  board.run_model();
  auto& v = board.start_daemon("vigild");
  wait_detected(v);
  // The log prints the word in hexadecimal without a prefix, so 0x10 is looked for as "errors:10
  // ". The trailing blank keeps a longer value such as 100 from matching.
  ASSERT_EQ(board.inject({"psu-error", "0x10"}), 0);
  EXPECT_TRUE(eventually(
      [&] {
        // The two log locations are joined, so a record counts wherever it is found. The read is
        // repeated for up to 20 seconds.
        const std::string log = board.root().read("/tmp/miner-state.log") + board.root().read("/data/logs/miner-state.log");
        return log.find("power name:") != std::string::npos && log.find("errors:10 ") != std::string::npos;
      },
      20s))
      << board.root().read("/tmp/miner-state.log");
}

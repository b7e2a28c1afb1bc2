// The demo script runs the board and whatever daemons exist, shows their
// state, and when its time is up stops everything it started and names the
// trace and the chart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/files.h"
#include "core/procs.h"
#include "core/tree.h"
#include "support/process.h"
#include "support/sim_board.h"

using namespace std::chrono_literals;
using velkor::test::Process;

namespace {
std::string after(const std::string& log, const std::string& key) {
  size_t at = log.find(key);
  if (at == std::string::npos) return {};
  size_t end = log.find('\n', at);
  return log.substr(at + key.size(), end - at - key.size());
}
}  // namespace

TEST(SimDemo, RunsForItsTimeThenStopsEverythingAndNamesTraceAndChart) {
  std::string build = std::string(VELKOR_BIN_DIR) + "/..";
  Process demo({.argv = {"sh", std::string(VELKOR_SOURCE_DIR) + "/sim/demo.sh", build},
                .env = {{"VELKOR_DEMO_SECONDS", "4"}, {"VELKOR_DEMO_REFRESH", "2"}}});
  ASSERT_EQ(demo.wait(40s), 0) << demo.log();
  std::string log = demo.log();
  EXPECT_NE(log.find("machine: "), std::string::npos) << log;
  std::string trace = after(log, "trace: "), chart = after(log, "chart: ");
  ASSERT_FALSE(trace.empty()) << log;
  EXPECT_NE(velkor::sim::read_text(trace).value_or("").find("miner-up"), std::string::npos);
  EXPECT_NE(velkor::sim::read_text(chart).value_or("").find("</svg>"), std::string::npos);
  // The board's tree is the trace's grandparent; nothing of it still runs.
  std::string tree = trace.substr(0, trace.rfind("/sim/trace.csv"));
  velkor::sim::board b(tree);
  EXPECT_TRUE(velkor::sim::tree_processes(b).empty());
  std::string rm = "rm -rf '" + tree.substr(0, tree.rfind('/')) + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

// The fixture other end-to-end tests use: a board, its model, the journal.
TEST(SimBoardFixture, GivesABoardWithItsModelJournalAndFaults) {
  velkor::test::SimBoard board({"--boards", "2"});
  EXPECT_TRUE(board.root().exists("/sim/bin/cgminer"));
  auto env = board.env();
  EXPECT_EQ(env["VELKOR_ROOT"], board.dir());
  EXPECT_EQ(env["CONTROL_BOARD_PLATFORM"], "ALLWINNER_H6");
  EXPECT_EQ(env["PATH"].rfind(board.dir() + "/sim/bin:", 0), 0u);
  EXPECT_EQ(env["VELKOR_FARLINK_PORT"], std::to_string(board.farlink_port()));
  board.run_model();
  EXPECT_TRUE(velkor::test::eventually([&] { return board.state()["machine"] == "mining"; }, 5s));
  EXPECT_EQ(board.state()["board2_present"], "0");
  EXPECT_EQ(board.inject({"psu-error", "4"}), 0);
  EXPECT_TRUE(board.wait_journal("velkor-sim inject psu-error 4", 1s));
  EXPECT_NE(board.inject({"no-such-fault"}), 0);
}

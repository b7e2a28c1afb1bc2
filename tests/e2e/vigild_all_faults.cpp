// vigild keeps supervising when the simulator injects every fault at once,
// and the machine returns to normal when they clear.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/sim_board.h"

using namespace std::chrono_literals;
using velkor::test::eventually;
using velkor::test::SimBoard;

namespace {
size_t count(const std::string& text, const std::string& needle, size_t from = 0) {
  size_t n = 0;
  for (size_t p = from; (p = text.find(needle, p)) != std::string::npos; ++p) ++n;
  return n;
}
}  // namespace

TEST(VigildAllFaultsE2E, SupervisionGoesOnAndRecovers) {
  SimBoard board({"--boards", "3"});
  board.run_model();
  auto& v = board.start_daemon("vigild");
  ASSERT_TRUE(v.wait_for_log("Set fan auto speed mode enabled", 60s)) << v.log();

  for (const std::vector<std::string>& f :
       {std::vector<std::string>{"miner-kill"}, {"sensor", "0", "forever"}, {"fan-stall", "0"}, {"fan-stall", "1"},
        {"psu-error", "0x10"}, {"ambient", "45"}, {"low-memory"}, {"chips", "1", "100"}, {"hashrate", "2", "0"},
        {"elapsed", "2000"}, {"pstore"}})
    ASSERT_EQ(board.inject(f), 0) << f[0];

  // Every concern goes on acting on what it sees.
  EXPECT_TRUE(v.wait_for_log("Slot0: Sensor error count = 10", 30s)) << v.log();
  EXPECT_TRUE(v.wait_for_log("Stop cgminer as fan error", 60s)) << v.log();
  EXPECT_TRUE(eventually(
      [&] {
        return (board.root().read("/tmp/miner-state.log") + board.root().read("/data/logs/miner-state.log"))
                   .find("power name:") != std::string::npos;
      },
      20s));
  const size_t queries = count(board.journal(), "cgminer-api -o edevs");
  EXPECT_TRUE(eventually([&] { return count(board.journal(), "cgminer-api -o edevs") >= queries + 3; }, 20s))
      << "the main loop keeps its passes";
  ASSERT_TRUE(v.running()) << v.log();

  // All clear: the fans recover, the mining process comes back and is seen healthy.
  const size_t mark = board.journal().size();
  ASSERT_EQ(board.inject({"clear"}), 0);
  EXPECT_TRUE(v.wait_for_log("Restart cgminer as fan error->ok", 40s)) << v.log();
  EXPECT_TRUE(eventually([&] { return board.journal().find(" ps\n", mark) != std::string::npos; }, 30s))
      << board.journal().substr(mark);
  EXPECT_TRUE(v.running());
}

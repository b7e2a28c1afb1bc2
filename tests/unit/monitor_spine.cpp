// vigild's spine: the control-board check, the interval rule, event pruning,
// slot detection and the counters loaded at start-up.
#include <gtest/gtest.h>

#include "root/root.h"
#include "spine.h"
#include "state.h"
#include "support/fake_commands.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace vigil;
using velkor::test::FakeCommands;
using velkor::test::TempRoot;

// The limit belongs to the hot side: 90.0 already gives the short interval of 1, and 89.9 still
// gives 3.
TEST(Spine, IntervalRule) {
  EXPECT_EQ(next_loop_interval(90.0), 1);
  EXPECT_EQ(next_loop_interval(89.9), 3);
  EXPECT_EQ(next_loop_interval(0.0), 3);
}

// The first character must equal 'C' and the second must lie from '0' to '8' with an even code:
// '0' is 48 and '8' is 56, both allowed, while '1' is 49 and 'A' is 65. A text shorter than two
// characters is refused.
TEST(Spine, MacRangeIsOnCharacterCodes) {
  const mac_range r{'C', '0', '8'};
  struct { const char* mac; bool ok; } cases[] = {
      {"C0:11:22:33:44:55", true}, {"C8:00:00:00:00:00", true}, {"C2:00:00:00:00:00", true},
      {"C1:00:00:00:00:00", false} /* odd code */, {"CA:00:00:00:00:00", false} /* above */,
      {"D0:00:00:00:00:00", false}, {"", false}, {"C", false}};
  for (auto c : cases) EXPECT_EQ(mac_is_valid(c.mac, r), c.ok) << c.mac;
}

// Gives each test a root of its own with a known CPU frequency, and answers mount and umount with
// fakes, so the check runs without changing the mounts of the test machine.
class SpineRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    root.mkdir("/tmp/error_code");
    root.mkdir("/data");
    root.write("/sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq", "1000000\n");
    cmds.on("mount ");
    cmds.on("umount ");
  }
  std::string freq() const { return root.read("/sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq"); }
  TempRoot root;
  FakeCommands cmds;
};

// Neither a reduction record nor a backtrace exists: no error code is written and the frequency
// stays, but the crash store is still unmounted.
TEST_F(SpineRoot, NoCrashHistoryLeavesTheFrequencyAlone) {
  check_control_board();
  EXPECT_EQ(freq(), "1000000\n");
  EXPECT_TRUE(cmds.ran("umount "));
  EXPECT_FALSE(root.exists("/tmp/error_code/712"));
  EXPECT_FALSE(root.exists("/tmp/error_code/711"));
}

TEST_F(SpineRoot, ReducedBeforeAndNoBacktraceGives712AndUnmounts) {
  root.write("/data/cpufreq_reduced", "x");
  check_control_board();
  // The old content is one byte longer than the new, so only the first seven bytes are compared; a
  // write that does not truncate may leave the last one.
  EXPECT_EQ(freq().substr(0, 7), "840000\n");
  EXPECT_TRUE(root.exists("/tmp/error_code/712"));
  EXPECT_TRUE(cmds.ran("umount " + velkor::shell_quote(root.path("/sys/fs/pstore/"))));
}

TEST_F(SpineRoot, BacktraceFirstTime711ThenNextStart712And710) {
  root.write("/sys/fs/pstore/console-ramoops-0",
             "boot\n[<c0101234>] (unwind_backtrace) from [<c010abcd>] (show_stack+0x10/0x14)\n");
  check_control_board();
  EXPECT_TRUE(root.exists("/tmp/error_code/711"));
  const std::string rec = root.read("/data/cpufreq_reduced");
  // The record starts at the backtrace line, not at "boot", and holds 31 characters of it and a
  // closing NUL.
  ASSERT_EQ(rec.size(), 32u);
  EXPECT_EQ(rec.substr(0, 31), std::string("[<c0101234>] (unwind_backtrace) from").substr(0, 31));
  EXPECT_EQ(rec[31], '\0');
  EXPECT_EQ(freq().substr(0, 7), "840000\n");
  // With a backtrace found the crash store stays mounted, unlike in the two tests above.
  EXPECT_FALSE(cmds.ran("umount "));

  // Imitates a restart: the codes under /tmp go, while the record in /data and the backtrace stay.
  // The record now gives 712, and the backtrace beside it gives 710 instead of 711.
  velkor::test::remove_tree(root.path("/tmp/error_code"));
  root.mkdir("/tmp/error_code");
  check_control_board();
  EXPECT_TRUE(root.exists("/tmp/error_code/712"));
  EXPECT_TRUE(root.exists("/tmp/error_code/710"));
  EXPECT_FALSE(root.exists("/tmp/error_code/711"));
}

// 131072 bytes is still within the limit and one byte more is over it. The pools file is larger
// than both but is not among those pruned.
TEST_F(SpineRoot, EventFilesOverTheLimitAreDeleted) {
  root.write("/root/.events/event-reboot-control-board", std::string(131072, 'x'));
  root.write("/root/.events/event-reset-hash-board", std::string(131073, 'x'));
  root.write("/root/.events/event-pools-change", std::string(200000, 'x'));
  prune_event_files();
  EXPECT_TRUE(root.exists("/root/.events/event-reboot-control-board"));
  EXPECT_FALSE(root.exists("/root/.events/event-reset-hash-board"));
  EXPECT_TRUE(root.exists("/root/.events/event-pools-change")) << "never pruned";
}

// A stored counter is taken over if it is a number of 0 or more; "-1" and "abc" both start at 0.
TEST_F(SpineRoot, CountersLoadedAtStartUp) {
  root.write("/data/logs/.slot0_zero_HS_count", "2\n");
  root.write("/data/logs/.slot1_zero_HS_count", "-1\n");
  root.write("/data/logs/.slot2_low_HS_count", "abc\n");
  g_cgminer_cfg.chip_num = 0;
  prepare_state();
  EXPECT_EQ(g_state.slots[0].counters[CHECK_ZERO_HS].get(), 2);
  EXPECT_EQ(g_state.slots[1].counters[CHECK_ZERO_HS].get(), 0);
  EXPECT_EQ(g_state.slots[2].counters[CHECK_LOW_HS].get(), 0);
  EXPECT_STREQ(g_state.slots[1].count_paths[CHECK_CHIP_ID], "/data/logs/.slot1_chip_id_error_count");
  EXPECT_EQ(loop_interval.get(), 3);
}

TEST_F(SpineRoot, SlotDetectionReadsActiveLowPlugLines) {
  // g_state and slots_detected are globals that outlive a test, and clearing one does not reset
  // the other, so both are set back here.
  clear(g_state);
  slots_detected.set(false);
  for (int s = 0; s < 3; ++s) {
    g_platform_cfg.gpio_board_plug[s] = 100 + s;
    g_platform_cfg.gpio_board_reset[s] = 110 + s;
  }
  // A line reading 0 means a board is plugged in, so slots 0 and 2 are present and the count is 2.
  root.write("/sys/class/gpio/gpio100/value", "0\n");
  root.write("/sys/class/gpio/gpio101/value", "1\n");
  root.write("/sys/class/gpio/gpio102/value", "0\n");
  detect_slots();
  EXPECT_TRUE(slots_detected.get());
  EXPECT_EQ(g_state.slot_count.get(), 2);
  EXPECT_EQ(g_state.slots[0].present.get(), 1);
  EXPECT_EQ(g_state.slots[1].present.get(), 0);
  EXPECT_EQ(g_state.slots[2].present.get(), 1);
}

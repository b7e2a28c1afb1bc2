// The mining-process watchdog driven cycle by cycle with canned answers, and
// the recovery actions against a temporary root with faked commands.
#include <gtest/gtest.h>

#include <vector>

#include "monitor.h"
#include "root/root.h"
#include "state.h"
#include "support/fake_commands.h"
#include "support/temp_root.h"
#include "velkor.h"
#include "watchdog.h"

using namespace vigil;

namespace {
// Each test sets a fake process state in a Machine, runs watchdog_cycle through k_ops, and checks
// the missing flag in g_state, the time gathered in watchdog_state and the number of restarts. The
// operations capture nothing and use the pointer m, so SetUp must set it first; sleeping only adds
// up seconds. The last test does without this set-up and calls the recovery functions directly,
// with files in a temporary root and faked commands.
struct Machine {
  int pid = 0;
  std::vector<int> api;  // answers of successive API thread counts (last repeats)
  size_t api_calls = 0;
  bool zombie = false, keepalive = true;
  int slots = 1, interval = 3;
  int slept = 0, restarts = 0;
};
Machine* m;
// The entries are positional. The API count is 1 while api is empty, so setting pid alone gives a
// healthy process; otherwise each call takes the next answer, and {0, 1} yields 0, 1, 1 and so on.
const watchdog_ops k_ops = {
    [] { return m->pid; },
    [](int) { return m->api.empty() ? 1 : m->api[std::min(m->api_calls++, m->api.size() - 1)]; },
    [] { return m->zombie; },
    [] { return m->keepalive; },
    [](int s) { m->slept += s; },
    [](const std::string&) { ++m->restarts; },
    [] { return m->slots; },
    [] { return m->interval; },
};

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    m = &machine;
    clear(g_state);
  }
  Machine machine;
  watchdog_state st;
};
}  // namespace

TEST_F(Watchdog, HealthyProcessClearsTheFlag) {
  machine.pid = 42;
  g_state.set_flag(STATE_MINER_MISSING);
  // Two missing cycles of 3 seconds are already counted, and one healthy cycle must wipe them.
  st.missing_time = 6;
  watchdog_cycle(st, k_ops);
  EXPECT_FALSE(g_state.has_flag(STATE_MINER_MISSING));
  EXPECT_EQ(st.missing_time, 0);
  EXPECT_EQ(machine.restarts, 0);
}

TEST_F(Watchdog, RestartInTheThirdMissingCycleAtBothIntervals) {
  // The restart falls in the third cycle at either interval, so the limit follows the interval and
  // is not a fixed number of seconds.
  for (int interval : {3, 1}) {
    machine = Machine{};
    machine.interval = interval;
    st = {};
    watchdog_cycle(st, k_ops);
    watchdog_cycle(st, k_ops);
    EXPECT_TRUE(g_state.has_flag(STATE_MINER_MISSING));
    EXPECT_EQ(machine.restarts, 0) << interval;
    watchdog_cycle(st, k_ops);
    EXPECT_EQ(machine.restarts, 1) << interval;
    EXPECT_EQ(st.missing_time, 0);
  }
}

TEST_F(Watchdog, KeepaliveZeroNeverRestarts) {
  machine.keepalive = false;
  // Twenty cycles go well past the third one, where a restart would otherwise come.
  for (int i = 0; i < 20; ++i) watchdog_cycle(st, k_ops);
  EXPECT_EQ(machine.restarts, 0);
  EXPECT_FALSE(g_state.has_flag(STATE_MINER_MISSING));
  EXPECT_EQ(st.missing_time, 0);
}

TEST_F(Watchdog, ApiThreadGetsTwoThirtySecondChances) {
  machine.pid = 42;
  machine.api = {0, 1};  // created between the first and the second check
  watchdog_cycle(st, k_ops);
  EXPECT_EQ(machine.slept, 30);
  EXPECT_FALSE(g_state.has_flag(STATE_MINER_MISSING));

  machine.api = {0, 0};
  // The answer position is rewound with the new list, and slept below, so the 60 seconds are two
  // waits of this cycle alone.
  machine.api_calls = 0;
  machine.slept = 0;
  watchdog_cycle(st, k_ops);
  EXPECT_EQ(machine.slept, 60);
  EXPECT_TRUE(g_state.has_flag(STATE_MINER_MISSING));
}

TEST_F(Watchdog, ZombieCountsAsMissingAndNoSlotsMeansIdle) {
  machine.pid = 42;
  machine.zombie = true;
  watchdog_cycle(st, k_ops);
  EXPECT_TRUE(g_state.has_flag(STATE_MINER_MISSING));
  // One missing cycle adds one interval, here the default of 3.
  EXPECT_EQ(st.missing_time, 3);

  machine = Machine{};
  // pid is 0 again, so the process is missing, yet without slots that is not counted.
  machine.slots = 0;
  st = {};
  clear(g_state);
  watchdog_cycle(st, k_ops);
  EXPECT_EQ(st.missing_time, 0);
  EXPECT_FALSE(g_state.has_flag(STATE_MINER_MISSING));
}

TEST(RecoveryActions, CommandsAndResetLine) {
  velkor::test::TempRoot root;
  root.activate();
  velkor::test::FakeCommands cmds;
  cmds.on("killall ");
  cmds.on("reboot");
  cmds.on(velkor::root_path("/usr/bin/reboot-prepare"));
  cmds.on("'" + velkor::root_path("/etc/init.d/cgminer") + "' restart");
  root.write("/sys/kernel/keepalive/enable", "1\n");

  stop_cgminer("fan error");
  // Stopping switches keepalive from 1 to 0 and the restart below sets it back to 1, so the two
  // calls must run in this order.
  EXPECT_EQ(root.read("/sys/kernel/keepalive/enable")[0], '0');
  EXPECT_TRUE(cmds.ran("killall -SIGTERM cgminer"));

  restart_cgminer("fan error->ok");
  EXPECT_EQ(root.read("/sys/kernel/keepalive/enable")[0], '1');
  EXPECT_TRUE(cmds.ran("/etc/init.d/cgminer' restart &"));

  // A shell would act on the quote and on $( ), so text that arrives unchanged has not passed
  // through one.
  reboot_system("it's $(odd)");
  EXPECT_TRUE(cmds.ran("reboot-prepare Reboot system as it's $(odd)")) << "one argument, no shell";

  // Slot 1 is mapped to pin 77, which decides the value file that reset_slot must write.
  g_platform_cfg.gpio_board_reset[1] = 77;
  root.write("/sys/class/gpio/gpio77/value", "1\n");
  reset_slot(1, "slot empty");
  EXPECT_EQ(root.read("/sys/class/gpio/gpio77/value")[0], '0');
  // The limit covers the whole message with its prefix, not just the 400-character reason.
  EXPECT_EQ(action_message("Restart cgminer", std::string(400, 'x')).size(), 255u);
}

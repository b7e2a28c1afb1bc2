// The duty control law and fan supervision, driven with canned inputs.
#include <gtest/gtest.h>

#include <string>

#include "fans.h"
#include "state.h"
#include "support/temp_root.h"

using namespace vigil;

namespace {
// The defaults describe a healthy machine: two air-cooled fans turning at their theoretical speed.
// A test changes just the fields it is about.
struct Inputs {
  double protect = 80.0, target = 75.0, temp = 0.0;
  int count = 2, percent = 50, set = -1;
  int speed[2] = {5000, 5000}, theory[2] = {5000, 5000};
  bool liquid = false, automatic = true;
};
Inputs* in;
const fans_ops k_ops = {
    [] { return in->count; },
    [] { return in->liquid; },
    [](int f) { return in->speed[f]; },
    [] { return in->percent; },
    [](int f) { return in->theory[f]; },
    [](int p) { return in->set = p; },
    [] { return in->automatic; },
    [] { return in->protect; },
    [] { return in->target; },
    [] { return in->temp; },
};

// A law whose previous sample is `prev` and whose sample of 15 calls ago is `old`.
control_law law_with(int prev, int old, int pwm, int hold = 0, int cooldown = 0) {
  control_law l;
  l.last = prev;
  // The slot at next is the one due to be overwritten, so it holds the oldest sample; putting old
  // there sets the trend without running 15 calls.
  l.history[l.next] = old;
  l.pwm = pwm;
  l.hold = hold;
  l.cooldown = cooldown;
  return l;
}
}  // namespace

Inputs g_inputs;

TEST(ControlLaw, EdgeCases) {
  Inputs& inputs = g_inputs = Inputs{};
  in = &g_inputs;
  // Temperatures are in tenths of a degree, so target is 750 and protect 800. The trend is now
  // minus old: 640 against 625 gives 15 and raises the duty by 1, against 620 gives 20 and raises
  // it by 2. Rising above target adds 24, so 60 becomes 84 while 90 is capped at 100.
  struct Case {
    const char* what;
    int now, prev, old, pwm, hold, cooldown;
    int want_pwm, want_hold, want_cooldown;
  } cases[] = {
      {"first call", 650, 0, 0, 33, 0, 0, 0, 0, 0},
      {"rising near target, fast trend", 700, 690, 600, 40, 0, 0, 45, 2, -1},
      {"at protect", 800, 790, 790, 10, 0, 0, 100, 0, 0},
      {"rising above target", 790, 780, 780, 60, 0, 0, 84, 0, -1},
      {"rising above target, limit 100", 790, 780, 780, 90, 0, 0, 100, 0, -1},
      {"steady above target", 760, 760, 770, 50, 0, 0, 51, 3, -1},
      {"held", 760, 760, 770, 50, 2, 0, 50, 1, -1},
      {"far below, falling fast", 690, 695, 720, 50, 0, 0, 40, 1, 9},
      {"far below, cooling down", 690, 695, 720, 50, 0, 5, 49, 1, 4},
      {"steady below", 700, 700, 700, 50, 0, 0, 49, 2, -1},
      {"rising far below", 500, 490, 480, 50, 0, 0, 50, 0, -1},
      {"rising 10-20 below", 640, 630, 625, 50, 0, 0, 51, 3, -1},
      {"rising 10-20 below, fast trend", 640, 630, 620, 50, 0, 0, 52, 3, -1},
      {"sitting on target", 750, 750, 750, 50, 0, 0, 50, -1, -1},
  };
  for (const auto& c : cases) {
    control_law l = law_with(c.prev, c.old, c.pwm, c.hold, c.cooldown);
    // The operation reports degrees, so 690 in a row becomes 69.0 here.
    inputs.temp = c.now / 10.0;
    EXPECT_EQ(control_law_step(l, k_ops), c.want_pwm) << c.what;
    // Hold and cooldown steer later calls, so a wrong value would not show in this call's duty: a
    // hold of 2 suppresses the change and drops to 1, and a running cooldown turns a cut of 10
    // into a cut of 1.
    EXPECT_EQ(l.hold, c.want_hold) << c.what;
    EXPECT_EQ(l.cooldown, c.want_cooldown) << c.what;
  }
}

TEST(ControlLaw, HistoryRingAndHoldAfterSteadyStep) {
  Inputs& inputs = g_inputs = Inputs{};
  in = &g_inputs;
  control_law l;
  inputs.temp = 76.0;
  (void)control_law_step(l, k_ops);  // first call: 0
  // Twenty calls reach past the 15-call history, so the old sample is also 76.0 and the trend is
  // 0.
  for (int i = 0; i < 20; ++i) (void)control_law_step(l, k_ops);
  // Steady above target: +1 then three holds, repeating.
  const int before = l.pwm;
  int moves = 0;
  // With one move in three calls, eight calls hold two or three moves depending on where they
  // begin; after the twenty calls above it is three.
  for (int i = 0; i < 8; ++i) {
    int p = l.pwm;
    (void)control_law_step(l, k_ops);
    if (l.pwm != p) ++moves;
  }
  EXPECT_GT(l.pwm, before);
  EXPECT_EQ(moves, 3) << "one step in three calls while steady above target (trend 0: hold 2)";
}

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    root.mkdir("/tmp/error_code");
    in = &inputs;
    // g_state is shared by the whole program, so values from an earlier test must be cleared.
    clear(g_state);
  }
  velkor::test::TempRoot root;
  Inputs inputs;
  fan_supervision st;
};

TEST_F(Supervision, SlowFanLogsCodesAndCountsLow) {
  inputs.speed[0] = 2900;  // against 5000: band 3000..7000
  // Automatic control is off so that the test exercises supervision without the duty law.
  inputs.automatic = false;
  for (int c = 1; c <= 29; ++c) fans_manager_update(st, k_ops);
  EXPECT_FALSE(root.exists("/tmp/error_code/130"));
  fans_manager_update(st, k_ops);
  EXPECT_TRUE(root.exists("/tmp/error_code/130")) << "at the 30th cycle";
  EXPECT_FALSE(st.fan_error);
  inputs.speed[1] = 1000;
  // The second fan starts its own count here, and 40 cycles take it past the 30 it needs. The fan
  // error needs both fans low, while the codes are per fan: 130 for fan 0 and 131 for fan 1.
  for (int c = 0; c < 40; ++c) fans_manager_update(st, k_ops);
  EXPECT_TRUE(st.fan_error) << "all fans low";
  EXPECT_TRUE(root.exists("/tmp/error_code/131"));
  EXPECT_EQ(g_state.fan_speed[1].get(), 1000);
}

TEST_F(Supervision, OneUnreadableFanIsNotAFanError) {
  inputs.speed[1] = -1;
  inputs.theory[1] = 0;  // a failed read is inside the band [0, 2000]? no: -1 is below it
  for (int c = 0; c < 16; ++c) fans_manager_update(st, k_ops);
  EXPECT_FALSE(st.fan_error);
  inputs.speed[0] = -1;
  for (int c = 0; c < 16; ++c) fans_manager_update(st, k_ops);
  EXPECT_TRUE(st.fan_error) << "all disabled";
}

TEST_F(Supervision, DutyTooHighCodeOnceAndRemoved) {
  inputs.percent = 100;
  fans_manager_update(st, k_ops);
  EXPECT_TRUE(root.exists("/tmp/error_code/140"));
  inputs.percent = 80;
  fans_manager_update(st, k_ops);
  EXPECT_FALSE(root.exists("/tmp/error_code/140"));
  EXPECT_GE(inputs.set, 0) << "automatic control set a duty";
  inputs.liquid = true;
  // The value -7 is one the control law would not choose, so finding it unchanged shows that no
  // duty was set.
  inputs.set = -7;
  fans_manager_update(st, k_ops);
  EXPECT_EQ(inputs.set, -7) << "liquid cooling: nothing at all";
}

TEST_F(Supervision, CountAboveTheRecordStillRaisesTheFanError) {
  // A fans file naming three fans is refused by the loader but leaves its
  // count; the two fans the record holds must still raise the fan error.
  inputs.count = 3;
  inputs.automatic = false;
  inputs.speed[0] = inputs.speed[1] = -1;
  for (int c = 0; c < 16; ++c) fans_manager_update(st, k_ops);
  EXPECT_TRUE(st.fan_error) << "both fans unreadable: all disabled";
  // A fresh record keeps the disabled state and counts of the first half from producing the error;
  // 31 cycles go just past the 30-cycle limit.
  fan_supervision low;
  inputs.speed[0] = inputs.speed[1] = 1000;
  for (int c = 0; c < 31; ++c) fans_manager_update(low, k_ops);
  EXPECT_TRUE(low.fan_error) << "both fans in low error speed";
}

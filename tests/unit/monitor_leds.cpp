// The led thread's ticks driven against recorded lines: the auto states, the
// pattern arithmetic in command mode, the command-file parsing with bad
// lines (counts, indexes, values beyond any period), the status message, and
// the signal handlers switching mode and tick.
#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "leds.h"
#include "state.h"
#include "support/log_capture.h"

using namespace vigil;
using velkor::test::LogCapture;

namespace {
// The fake hardware of these tests: a test sets commands and flags before it ticks, and reads back
// what was driven in red and green. An empty optional in commands stands for an absent command
// file, which is not the same as a file with no lines in it.
struct Board {
  std::vector<int> red, green;  // every value driven, in order
  std::optional<std::string> commands;
  uint8_t flags = 0;
};
// The lambdas in k_ops capture nothing, so they reach the running test's board through this
// pointer. SetUp must set it before the first tick.
Board* b;
const led_ops k_ops = {
    [](int led, int v) { (led == LED_RED ? b->red : b->green).push_back(v); },
    [] { return b->commands; },
    [] { return b->flags; },
    [] { return 0; },
    [](int) {},
};

class Leds : public ::testing::Test {
 protected:
  void SetUp() override { b = &board; }
  // Runs n ticks in one mode, each with that mode's own tick length. In command mode n ticks cover
  // n times 100 ms of pattern time.
  void ticks(int n, bool command) {
    for (int i = 0; i < n; ++i) led_tick(st, command, command ? k_command_tick_ms : k_auto_tick_ms, k_ops);
  }
  Board board;
  led_state st;
  LogCapture log;
};
using V = std::vector<int>;
}  // namespace

TEST_F(Leds, AutoStates) {
  // Red blinks for an error count or a missing miner, but overheating wins over both and holds it
  // on. Green blinks in each case.
  struct Case {
    const char* name;
    int errors;
    uint8_t flags;
    V red, green;
  } cases[] = {
      {"all well", 0, 0, {0, 0, 0, 0}, {1, 0, 1, 0}},
      {"one level-0 error", 1, 0, {1, 0, 1, 0}, {1, 0, 1, 0}},
      {"miner missing", 0, STATE_MINER_MISSING, {1, 0, 1, 0}, {1, 0, 1, 0}},
      {"overheat", 0, STATE_OVERHEAT, {1, 1, 1, 1}, {1, 0, 1, 0}},
      {"overheat and errors", 3, STATE_OVERHEAT | STATE_MINER_MISSING, {1, 1, 1, 1}, {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    // The board is assigned in place, so b still points at it. A fresh led_state also restarts the
    // blinking, which is why each expected row can begin with the on value.
    board = Board{};
    st = led_state{};
    st.error_count = c.errors;
    board.flags = c.flags;
    ticks(4, false);
    EXPECT_EQ(board.red, c.red) << c.name;
    EXPECT_EQ(board.green, c.green) << c.name;
  }
}

// A line needs flags that are both changed and non-zero. The error count alone logs nothing, the
// first overheat tick logs, the second is unchanged, the added flag logs again, and the return to
// 0 is silent: two lines.
TEST_F(Leds, StatusLoggedWhenNonZeroFlagsChange) {
  st.error_count = 2;
  ticks(1, false);
  board.flags = STATE_OVERHEAT;
  ticks(2, false);
  board.flags = STATE_OVERHEAT | STATE_MINER_MISSING;
  ticks(1, false);
  board.flags = 0;
  ticks(1, false);
  EXPECT_EQ(log.count("system error state:"), 2) << log.text();
  EXPECT_TRUE(log.has(LOG_ERR, "system error state: cgminer:0, temp_sensor:0, temp_over_heat:1, error code: 2\n"));
  EXPECT_TRUE(log.has(LOG_ERR, "system error state: cgminer:1, temp_sensor:0, temp_over_heat:1, error code: 2\n"));
}

TEST_F(Leds, RedPatternOnForTheFirst200MsOfEverySecond) {
  board.commands = "1,1000,200,0\n";
  ticks(20, true);
  // Ten ticks make one 1000 ms period: phases 0 and 100 lie below 200 and are on, 200 to 900 are
  // off.
  const V second = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  V expected = second;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(board.red, expected);
  EXPECT_EQ(board.green, (V{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));  // auto, 100 ms
}

// A led is on while its phase lies from the start up to, but not including, start plus duration.
// The phase grows by 100 a tick and wraps at the period, so a period of 300 gives phases 0, 100,
// 200, 0 and a duration of 100 gives 1, 0, 0, 1.
TEST_F(Leds, PatternArithmetic) {
  struct Case {
    const char* line;
    V green;  // six ticks of 100 ms
  } cases[] = {
      {"0,500,600,0", {1, 1, 1, 1, 1, 1}},      // a params error, stored: on the whole cycle
      {"0 400 100 200", {0, 0, 1, 0, 0, 0}},    // on from 200 for 100 ms
      {"0,0x12c,0144,0", {1, 0, 0, 1, 0, 0}},   // 300 and 100 in hex and octal
      {"0,300,0,0", {0, 0, 0, 0, 0, 0}},        // never on
      {"0,-300,100,0", {1, 0, 0, 1, 0, 0}},     // negative period: phases stay positive
  };
  for (const Case& c : cases) {
    board = Board{};
    st = led_state{};
    board.commands = std::string(c.line) + "\n";
    // The same command text is there at every tick, so reading it again must not send the phase
    // back to 0.
    ticks(6, true);
    EXPECT_EQ(board.green, c.green) << c.line;
  }
  EXPECT_TRUE(log.has(LOG_ERR, "Led 0 params error(period_ms 500 light_duration_ms 600 light_start_ms 0)"));
}

TEST_F(Leds, ExtremeValuesStayWithinTheirInts) {
  // For red, start plus duration is beyond INT_MAX; a wrapped negative sum would spoil the
  // comparison. Green gets INT_MIN as its period, whose magnitude does not fit an int.
  board.commands = "1,2147483647,2147483647,2147483647\n0,-2147483648,1,-2147483648\n";
  ticks(3, true);
  EXPECT_EQ(board.red, (V{0, 0, 0}));  // start + duration does not wrap round
  EXPECT_GE(st.leds[LED_RED].phase, 0);
  EXPECT_EQ(st.leds[LED_RED].phase, 300);
  EXPECT_EQ(st.leds[LED_GREEN].period_ms, INT_MIN);
}

TEST_F(Leds, BadLinesStoreNothing) {
  // One index followed by 200 values, far more than the four numbers a line holds.
  std::string many = "1";
  for (int i = 0; i < 200; ++i) many += ",1000";
  const char* lines[] = {"2,1000,200,0", "-1,1000,200,0", "-2147483648,1,1,1", "1,1000,200", "1,1000,200,0,5",
                         "",             "1, 1000, 200, 0",  many.c_str(),         "1,1000,200\0,0"};
  for (const char* line : lines) apply_command_line(st, line);
  apply_command_line(st, std::string_view("1,1000,200\0,0", 13));  // a NUL byte cuts the line short
  for (const led_record& r : st.leds) {
    EXPECT_EQ(r.period_ms, 0);
    EXPECT_EQ(r.light_duration_ms, 0);
    EXPECT_EQ(r.light_start_ms, 0);
  }
  EXPECT_TRUE(log.has(LOG_ERR, "Led index 2 error"));
  EXPECT_TRUE(log.has(LOG_ERR, "Led index -1 error"));
  EXPECT_TRUE(log.has(LOG_ERR, "Led index -2147483648 error"));
  // Just the three lines with an index of 2, -1 or INT_MIN name an index; a wrong count of values
  // gives no such message.
  EXPECT_EQ(log.count("Led index"), 3);
}

TEST_F(Leds, PatternsPersistAcrossAutoModeFromPhaseZero) {
  board.commands = "1 1000 200 0\n";
  ticks(3, true);  // phases 0, 100, 200 -> 300
  EXPECT_EQ(st.leds[LED_RED].phase, 300);
  board.commands = std::nullopt;  // gone in auto mode; patterns are kept all the same
  ticks(1, false);
  EXPECT_EQ(st.leds[LED_RED].phase, 0);
  EXPECT_EQ(st.leds[LED_RED].period_ms, 1000);
  // Present but empty: no line sets a pattern, so the kept one runs again from phase 0, on at 0
  // and 100 and off at 200.
  board.commands = "";
  board.red.clear();
  ticks(3, true);
  EXPECT_EQ(board.red, (V{1, 1, 0}));
}

TEST_F(Leds, MissingCommandFileKeepsTheAutoStates) {
  st.error_count = 1;
  ticks(2, true);
  EXPECT_EQ(board.red, (V{1, 0}));
  EXPECT_EQ(log.count("No /tmp/led_command_mode found"), 2);
  EXPECT_TRUE(log.has(LOG_ERR, "No /tmp/led_command_mode found"));
}

TEST(LedSignals, SwitchModeAndTick) {
  install_led_signals();
  EXPECT_FALSE(led_command_mode());
  // raise returns after the handler has run in this thread, so the new mode can be checked without
  // waiting.
  ASSERT_EQ(raise(SIGUSR1), 0);
  EXPECT_TRUE(led_command_mode());
  EXPECT_EQ(led_tick_ms(), 100);
  ASSERT_EQ(raise(SIGUSR2), 0);
  EXPECT_FALSE(led_command_mode());
  EXPECT_EQ(led_tick_ms(), 1000);
}

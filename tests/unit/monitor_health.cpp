// The health check driven pass by pass with canned edevs reports.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "health.h"
#include "state.h"
#include "support/log_capture.h"

using namespace vigil;

namespace {
// Events hold the code and cause, calls hold the reboots, restarts and resets, and writes hold the
// counter files, so a test can check them apart.
struct Actions {
  std::vector<std::string> events, calls;
  std::vector<std::pair<std::string, int>> writes;
};
Actions* a;
// The first operation returns an empty report because the tests hand their reports straight to
// health_pass.
const health_ops k_ops = {
    [] { return std::string(); },
    [](const char* code, const char*, const std::string& cause, const char*) {
      a->events.push_back(std::string(code) + ":" + cause);
    },
    [](const std::string& r) { a->calls.push_back("reboot:" + r); },
    [](const std::string& r) { a->calls.push_back("restart:" + r); },
    [](int slot, const std::string& r) { a->calls.push_back("reset" + std::to_string(slot) + ":" + r); },
    [](const char* path, int v) { a->writes.push_back({path, v}); },
};

// Builds one board's section with the key names the parser looks for. Callers join sections with a
// bar, and their order decides which slot they belong to.
std::string record(int mhs5s, int mhsav, int chips, int upfreq, int elapsed) {
  return "MHS 5s=" + std::to_string(mhs5s) + ",MHS av=" + std::to_string(mhsav) +
         ",Effective Chips=" + std::to_string(chips) + ",Chip Frequency=500,Upfreq Complete=" +
         std::to_string(upfreq) + ",Device Elapsed=" + std::to_string(elapsed);
}

class Health : public ::testing::Test {
 protected:
  void SetUp() override {
    a = &acts;
    clear(g_state);
    for (int s = 0; s < SLOT_NUM; ++s) {
      for (int c = 0; c < CHECK_NUM; ++c)
        std::snprintf(g_state.slots[s].count_paths[c], 64, "/data/logs/.slot%d_%s_count", s, k_check_names[c]);
      g_state.slots[s].expected_chips.set(108);
    }
  }
  void present(std::initializer_list<int> slots) {
    for (int s : slots) g_state.slots[s].present.set(1);
  }
  Actions acts;
};
}  // namespace

TEST_F(Health, ParserTakesFirstThreeOccurrencesAndTruncates) {
  // The key occurs four times and the fourth value, 4, is dropped. Blanks are skipped and
  // fractions cut toward zero, so -7.9 gives -7. A value without digits gives 0, but an absent one
  // gives -1.
  auto v = parse_edevs("STATUS=S|" + record(12345, 0, 108, 1, 10) + "|MHS 5s=  -7.9,|MHS 5s=x|MHS 5s=4");
  EXPECT_EQ(v[KEY_MHS_5S][0], 12345);
  EXPECT_EQ(v[KEY_MHS_5S][1], -7);
  EXPECT_EQ(v[KEY_MHS_5S][2], 0) << "no digits";
  EXPECT_EQ(v[KEY_CHIPS][1], -1) << "missing occurrence";
  auto f = parse_edevs("MHS av=12345.67|");
  EXPECT_EQ(f[KEY_MHS_AV][0], 12345);
}

TEST_F(Health, HashRateThresholds) {
  present({0});
  // The rate is divided by 1000 as an integer, so 999 gives 0 and 99999 gives 99. The zero timer
  // grows at 0 and the low timer below 100, so 0 feeds both and 100 neither.
  struct { int mhs; int ghs; bool zero_grows; bool low_grows; } cases[] = {
      {999, 0, true, true}, {1000, 1, false, true}, {99999, 99, false, true}, {100000, 100, false, false}};
  for (auto c : cases) {
    // The timers are compared with a single 3-second pass, so they must start from zero in each
    // case, and the slot is marked present again afterwards.
    clear(g_state);
    present({0});
    health_pass(record(c.mhs, 0, 108, 0, 10), k_ops, 3);
    EXPECT_EQ(g_state.slots[0].ghs_5s.get(), c.ghs) << c.mhs;
    EXPECT_EQ(g_state.slots[0].zero_hs_seconds.get(), c.zero_grows ? 3 : 0) << c.mhs;
    EXPECT_EQ(g_state.slots[0].low_hs_seconds.get(), c.low_grows ? 3 : 0) << c.mhs;
  }
}

TEST_F(Health, ZeroHashRateAfterUpfreqRestartsWithItsReason) {
  present({0});
  // One 3-second pass brings this to 183, past the three-minute mark, and that total appears in
  // the log line.
  g_state.slots[0].zero_hs_seconds.set(180);
  velkor::test::LogCapture log;
  health_pass(record(0, 50000, 108, 1, 200), k_ops, 3);
  EXPECT_EQ(g_state.slots[0].zero_hs_seconds.get(), 183);
  EXPECT_EQ(g_state.slots[0].counters[CHECK_ZERO_HS].get(), 1);
  ASSERT_EQ(acts.writes.size(), 1u) << "only the zero_HS counter changed";
  EXPECT_TRUE(log.has(LOG_INFO, "Write 1 to /data/logs/.slot0_zero_HS_count, as Zero HS for 183s in slot0.\n"));
  EXPECT_EQ(acts.events.back(), "E006:Slot0:zero_HS ");
  EXPECT_EQ(acts.calls, std::vector<std::string>{"restart:Slot0:zero_HS "});
}

TEST_F(Health, RebootWinsAndNamesEveryCounter) {
  present({0, 1});
  g_state.slots[0].counters[CHECK_CHIP_ID].set(1);
  g_state.slots[0].counters[CHECK_ZERO_HS].set(1);
  g_state.slots[1].counters[CHECK_LOW_HS].set(2);
  // Figures that leave the counters where they are (gates open, checks neutral).
  health_pass(record(0, 0, 100, 1, 2000) + "|" + record(200000, 0, 108, 1, 2000), k_ops, 3);
  ASSERT_FALSE(acts.calls.empty());
  // One action is taken for the pass: the reboot replaces the restart or resets that single
  // counters could ask for, and its reason gathers errors from both slots.
  EXPECT_EQ(acts.calls.size(), 1u);
  EXPECT_EQ(acts.calls[0].substr(0, 7), "reboot:");
  const std::string reason = acts.calls[0].substr(7);
  EXPECT_NE(reason.find("Slot0:chip_id_error "), std::string::npos);
  EXPECT_NE(reason.find("Slot1:low_HS "), std::string::npos);
  EXPECT_EQ(acts.events[0].substr(0, 5), "E002:");
}

TEST_F(Health, ChipCountGateAndResetAtThree) {
  present({0});
  // The counter starts one short of three, so a single bad chip count is enough to trigger the
  // reset.
  g_state.slots[0].counters[CHECK_CHIP_ID].set(2);
  // The check opens after 1800 seconds: at exactly 1800 the counter stays at 2, and at 1801 a full
  // count of 108 clears it.
  health_pass(record(200000, 200000, 108, 0, 1800), k_ops, 3);
  EXPECT_EQ(g_state.slots[0].counters[CHECK_CHIP_ID].get(), 2) << "gate closed at 1800";
  EXPECT_TRUE(acts.calls.empty());
  health_pass(record(200000, 200000, 108, 0, 1801), k_ops, 3);
  EXPECT_EQ(g_state.slots[0].counters[CHECK_CHIP_ID].get(), 0) << "108 of 108";

  // The good pass cleared the counter, so it is set again; 100 of 108 chips then takes it from 2
  // to 3. The rate of 200000 keeps the hash rate checks out of the result.
  g_state.slots[0].counters[CHECK_CHIP_ID].set(2);
  acts = {};
  health_pass(record(200000, 200000, 100, 0, 1801), k_ops, 3);
  EXPECT_EQ(g_state.slots[0].counters[CHECK_CHIP_ID].get(), 3);
  EXPECT_EQ(acts.calls, std::vector<std::string>{"reset0:Slot0:chip_id_error "});
  EXPECT_EQ(acts.events[0], "E004:Slot0:chip_id_error ");
}

TEST_F(Health, RecordsMatchPresentSlotsInOrderAndUpfreqNegativeIsZero) {
  // Three slots are present but two records arrive, so slot 2 gets -1 for its values. The chip
  // count keeps that -1, while the hash rate becomes 0 and its zero timer runs.
  present({0, 1, 2});
  health_pass(record(5000, 0, 1, -3, 10) + "|" + record(7000, 0, 2, 1, 10), k_ops, 3);
  EXPECT_EQ(g_state.slots[0].ghs_5s.get(), 5);
  EXPECT_EQ(g_state.slots[0].upfreq_complete.get(), 0);
  EXPECT_EQ(g_state.slots[1].ghs_5s.get(), 7);
  EXPECT_EQ(g_state.slots[2].effective_chips.get(), -1);
  EXPECT_EQ(g_state.slots[2].ghs_5s.get(), 0);
  EXPECT_EQ(g_state.slots[2].zero_hs_seconds.get(), 3) << "missing values count as zero hash rate";
}

TEST_F(Health, ZeroHashWarningsAtGrowingMultiples) {
  present({0});
  std::vector<int> warned;
  for (int t = 3; t <= 2880; t += 3) {
    // Comparing the event count before and after a pass catches events of whatever kind, so the
    // list also shows that the other passes raised none.
    size_t before = acts.events.size();
    health_pass(record(0, 0, 108, 1, 100), k_ops, 3);
    if (acts.events.size() > before) warned.push_back(t);
  }
  // The warnings fall at 180 seconds times 1, 4, 9 and 16, so the gaps widen, and the loop ends
  // exactly on the fourth.
  EXPECT_EQ(warned, (std::vector<int>{180, 720, 1620, 2880}));
  EXPECT_EQ(acts.events[0], "E011:Slot0 Zero HS 180 seconds");
}

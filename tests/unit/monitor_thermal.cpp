// Thermal control driven probe by probe and cycle by cycle with canned
// readings: fan detection, sensor faults, overheat protection, the
// environment check and the fan error edges.
#include <gtest/gtest.h>
#include <syslog.h>

#include <map>
#include <string>
#include <vector>

#include "state.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "thermal.h"

using namespace vigil;

namespace {
// Each test fills a Machine with canned readings, runs the code under test through the k_ops
// table, then checks the recorded calls, the global g_state, the log and marker files in a
// temporary root. The operations capture nothing, so they reach the current Machine through the
// pointer m, which SetUp sets before a test body runs. Time is simulated: the sleep operation only
// adds up seconds, and a one-second sleep also advances probe, which picks the next row of fan
// speeds. The operations that record themselves share one list, calls, so tests can check order as
// well as presence.
struct Machine {
  std::map<int, double> temps;  // sensor -> reading; absent: read fails
  int fans = 2, top = 6000;
  std::vector<std::vector<int>> speeds;  // per probe: speeds of fan 0, 1 (last repeats)
  size_t probe = 0;
  // duty stays -1 until the duty operation runs, which keeps an untouched fan distinct from one
  // set to 0.
  int duty = -1, slept = 0, cpu = 40;
  bool common = true, fan_error = false;
  std::vector<std::string> calls;
};
Machine* m;

int speed(int fan) {
  // Row n holds the speeds seen after the n-th one-second sleep (probe n).
  if (m->speeds.empty() || m->probe == 0) return 0;
  // The last row repeats: with two rows, probe 1 reads row 0, probe 2 reads row 1 and probe 9
  // still reads row 1. Probe 0 must have returned above, because probe - 1 would wrap to a huge
  // size_t and select the last row.
  const auto& row = m->speeds[std::min(m->probe - 1, m->speeds.size() - 1)];
  // The index is not checked, so a test that fills speeds needs an entry in the row for each fan
  // that is read.
  return row[static_cast<size_t>(fan)];
}

// The entries are positional and must keep the member order of thermal_ops. Several have the same
// signature, such as the stop, restart and reboot ones, so swapping them would still compile.
const thermal_ops k_ops = {
    [](int i, double* t) {
      auto it = m->temps.find(i);
      // Leaving a sensor out of temps makes its read fail with -1 and the output untouched;
      // erasing an entry later breaks a sensor in mid-test.
      if (it == m->temps.end()) return -1;
      *t = it->second;
      return 0;
    },
    [](int s) {
      m->slept += s;
      // Longer waits such as 10 or 30 seconds count in slept but must not shift the speed rows.
      if (s == 1) ++m->probe;  // a detection probe or cycle passed
      m->calls.push_back("sleep " + std::to_string(s));
    },
    [] {},
    [] { return m->fans; },
    [](int) { return m->top; },
    speed,
    [](int p) {
      m->duty = p;
      m->calls.push_back("duty " + std::to_string(p));
      return 0;
    },
    [](int on) { m->calls.push_back("auto " + std::to_string(on)); },
    [] { m->calls.push_back("detected"); },
    [](double a) { m->calls.push_back("adjust " + std::to_string(static_cast<int>(a))); },
    [] {},
    [] { return m->fan_error; },
    [] { return m->common; },
    [](int on) {
      m->calls.push_back("enable " + std::to_string(on));
      return 0;
    },
    [](int v) {
      m->calls.push_back("vout " + std::to_string(v));
      return 0;
    },
    [] { return m->cpu; },
    [](const char* code, const char*, const std::string& cause, const char*) {
      // Only code and cause are recorded, giving entries such as "E009 Slot0 temp sensor error".
      m->calls.push_back(std::string(code) + " " + cause);
    },
    [](const std::string& r) { m->calls.push_back("stop " + r); },
    [](const std::string& r) { m->calls.push_back("restart " + r); },
    [](const std::string& r) { m->calls.push_back("reboot " + r); },
    [](int slot, const std::string& r) { m->calls.push_back("reset" + std::to_string(slot) + " " + r); },
};

// Compares whole entries, so the reason must be given in full; "stop" alone finds nothing.
bool called(const std::string& what) {
  return std::find(m->calls.begin(), m->calls.end(), what) != m->calls.end();
}

class Thermal : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    root.mkdir("/tmp/error_code");
    m = &machine;
    // g_state is global and keeps flags and slots from the test before, unlike machine and st,
    // which are new for each test.
    clear(g_state);
    st.cfg.board_temp_target = 75;
    st.cfg.board_temp_protect = 80;
    // This is board_temp_protect + 15, here 80 + 15 = 95. It is set by hand, so a change of the
    // protect value has to be repeated here.
    st.overheat_limit = 95;
  }
  void boards(std::initializer_list<int> slots) {
    for (int s : slots) g_state.slots[s].present.set(1);
    // The count is the number of listed slots, so slots must be listed from 0 without gaps for
    // count and indexes to agree.
    g_state.slot_count.set(static_cast<int>(slots.size()));
  }
  velkor::test::TempRoot root;
  Machine machine;
  thermal_state st;
};
}  // namespace

TEST_F(Thermal, DetectionSucceedsWhenOneFanReachesTop) {
  machine.speeds = {{0, 0}, {5000, 6100}};
  velkor::test::LogCapture log;
  fan_detection(st, k_ops);
  EXPECT_EQ(machine.probe, 2u) << "one stop probe, one max probe";
  EXPECT_EQ(machine.duty, 99);
  EXPECT_TRUE(called("detected"));
  // Handing the fans back to automatic control has to be the very last step, after the duty has
  // been set.
  EXPECT_EQ(machine.calls.back(), "auto 1");
  EXPECT_FALSE(root.exists("/tmp/error_code/110"));
  EXPECT_TRUE(log.has(LOG_NOTICE, "fan[1] detect speed max:6100"));
}

TEST_F(Thermal, AllFansTooSlowRestartsDetectionAtFullDuty) {
  // 8 stop probes (never slowed below 4800), 30 max probes at 2500, then the
  // second attempt finds the fans at full speed.
  machine.speeds = std::vector<std::vector<int>>(38, {2500, 2500});
  // Rows 0 to 7 serve the 8 stop probes and rows 8 to 37 the 30 max probes. The two rows appended
  // next have indexes 38 and 39, one probe for each phase of the second attempt.
  for (int i = 0; i < 8; ++i) machine.speeds[i] = {5000, 5000};
  machine.speeds.push_back({0, 0});
  machine.speeds.push_back({6000, 6000});
  velkor::test::LogCapture log;
  fan_detection(st, k_ops);
  EXPECT_TRUE(log.has(LOG_ERR, "fan0 detect speed stop error, speed: 5000"));
  EXPECT_TRUE(log.has(LOG_ERR, "fan1 detect speed max error, speed: 2500"));
  EXPECT_TRUE(log.has(LOG_ERR,
                      "All fans' detected max speed is less than max  in its spec, please check params or repair the fans"));
  EXPECT_TRUE(log.has(LOG_ERR, "All fans' detected max speed is too low, please check params or repair the fans"));
  EXPECT_TRUE(root.exists("/tmp/error_code/110"));
  EXPECT_TRUE(root.exists("/tmp/error_code/111"));
  EXPECT_TRUE(called("sleep 10"));
  // Counting starts at the ten-second pause, so a "duty 0" from the first attempt's stop phase
  // does not disturb the result.
  const auto ten = std::find(machine.calls.begin(), machine.calls.end(), "sleep 10");
  EXPECT_EQ(std::count(ten, machine.calls.end(), "duty 0"), 0) << "the new stop phase runs at 100 %";
  EXPECT_EQ(machine.duty, 99);
}

TEST_F(Thermal, NoFansConfiguredEndsWithoutRepeating) {
  machine.fans = 0;
  velkor::test::LogCapture log;
  fan_detection(st, k_ops);
  // With no fan to wait for, the stop phase ends after one probe, while the max phase still uses
  // up its 30 probes.
  EXPECT_EQ(machine.probe, 1u + 30u);
  EXPECT_TRUE(log.has(LOG_ERR,
                      "All fans' detected max speed is less than max  in its spec, please check params or repair the fans"));
  EXPECT_FALSE(called("sleep 10"));
}

TEST_F(Thermal, EnvThreadSetsBootVoltageBeforeEnablingAndSwitchesOff) {
  machine.common = false;
  machine.speeds = {{0, 0}, {6000, 6000}};
  st.cfg.voltage_boot = 120;
  env_thread_start(st, k_ops);
  auto at = [&](const std::string& c) { return std::find(machine.calls.begin(), machine.calls.end(), c); };
  // Both iterators point into the same vector, so comparing them compares the order of the calls.
  EXPECT_LT(at("vout 120"), at("enable 1"));
  EXPECT_EQ(machine.calls.back(), "enable 0");

  // Assigning to the existing object empties the record while m stays valid.
  machine = Machine{};
  st.cfg.liquid_cooling = true;
  env_thread_start(st, k_ops);
  EXPECT_EQ(machine.calls, std::vector<std::string>{"enable 0"}) << "liquid: no detection, duty untouched";
}

TEST_F(Thermal, OverheatEntersAtProtectPlus15AndLeavesAtTarget) {
  boards({0});
  // The steps share one state and their order matters. 95.0 enters, as the limit is inclusive;
  // 80.0 and 75.1 lie below it but stay overheated because of the step before; only reaching the
  // target of 75.0 ends it.
  struct { double t; bool overheat; } steps[] = {{94.9, false}, {95.0, true}, {80.0, true}, {75.1, true}, {75.0, false}};
  for (auto s : steps) {
    machine.temps[0] = s.t;
    thermal_cycle(st, k_ops);
    EXPECT_EQ(g_state.has_flag(STATE_OVERHEAT), s.overheat) << s.t;
  }
  EXPECT_TRUE(called("stop entering overheat protection"));
  EXPECT_TRUE(called("adjust -10"));
  EXPECT_TRUE(called("enable 0"));
  EXPECT_TRUE(called("restart exiting overheat protection"));
  // This is the maximum of the latest cycle, not the peak of 95.0 seen earlier.
  EXPECT_DOUBLE_EQ(g_state.max_temp.get(), 75.0);
}

TEST_F(Thermal, RestartOnlyWhenNeitherFanErrorNorOverheatHolds) {
  boards({0});
  machine.temps[0] = 96.0;
  thermal_cycle(st, k_ops);  // overheat
  machine.fan_error = true;
  thermal_cycle(st, k_ops);  // fan error rises: stop
  machine.temps[0] = 70.0;
  thermal_cycle(st, k_ops);  // overheat ends, fan error holds: no restart
  EXPECT_FALSE(called("restart exiting overheat protection"));
  machine.fan_error = false;
  thermal_cycle(st, k_ops);  // fan error ends last: restart
  EXPECT_TRUE(called("restart fan error->ok"));
  // The fan error lasts two cycles but stops the miner once: the action belongs to the rising
  // edge, not to the level.
  EXPECT_EQ(std::count(machine.calls.begin(), machine.calls.end(), "stop fan error"), 1);
}

TEST_F(Thermal, OneCycleFanErrorStopsThenRestarts) {
  boards({0});
  machine.temps[0] = 60.0;
  machine.fan_error = true;
  thermal_cycle(st, k_ops);
  machine.fan_error = false;
  thermal_cycle(st, k_ops);
  const auto stop = std::find(machine.calls.begin(), machine.calls.end(), "stop fan error");
  const auto restart = std::find(machine.calls.begin(), machine.calls.end(), "restart fan error->ok");
  // These are fatal checks because the order comparison below says nothing if either entry is
  // missing.
  ASSERT_NE(stop, machine.calls.end());
  ASSERT_NE(restart, machine.calls.end());
  EXPECT_LT(stop, restart);
}

TEST_F(Thermal, SensorFailingTenTimesResetsAndAllInvalidReboots) {
  boards({0, 1});
  // Slot 0 has no reading and fails in each cycle, while slot 1 stays valid and so holds back the
  // reboot for all sensors invalid.
  machine.temps[1] = 60.0;
  for (int i = 1; i <= 9; ++i) thermal_cycle(st, k_ops);
  EXPECT_FALSE(called("E009 Slot0 temp sensor error"));
  EXPECT_TRUE(root.exists("/tmp/error_code/320")) << "recurred within 600 s";
  thermal_cycle(st, k_ops);
  EXPECT_TRUE(called("E009 Slot0 temp sensor error"));
  EXPECT_TRUE(called("reset0 Slot0 temp sensor error"));
  thermal_cycle(st, k_ops);
  // The eleventh failure is reported again, so the count is not restarted by the report in cycle
  // ten.
  EXPECT_EQ(std::count(machine.calls.begin(), machine.calls.end(), "E009 Slot0 temp sensor error"), 2);
  EXPECT_FALSE(called("reboot All sensors invalid"));

  // Now both sensors fail, and ten more cycles give slot 1 its own ten failures.
  machine.temps.erase(1);
  for (int i = 0; i < 10; ++i) thermal_cycle(st, k_ops);
  EXPECT_TRUE(called("E001 All sensors invalid"));
  EXPECT_TRUE(called("reboot All sensors invalid"));
  EXPECT_TRUE(called("sleep 30"));
}

TEST_F(Thermal, EnvironmentSensorAndFallback) {
  boards({0});
  machine.temps[0] = 60.0;
  st.env_sensor = true;
  // The environment sensor is read through the same map under index 3. A reading of 45.0 is still
  // accepted, 45.1 is not.
  machine.temps[3] = 45.0;
  thermal_cycle(st, k_ops);
  EXPECT_FALSE(root.exists("/tmp/error_code/600"));
  machine.temps[3] = 45.1;
  thermal_cycle(st, k_ops);
  EXPECT_TRUE(root.exists("/tmp/error_code/600"));

  // Without a sensor and a supply off the common backend: never decided.
  st.env_sensor = false;
  machine.common = false;
  thermal_cycle(st, k_ops);
  EXPECT_TRUE(root.exists("/tmp/error_code/600")) << "left unchanged";
  machine.common = true;
  thermal_cycle(st, k_ops);
  EXPECT_FALSE(root.exists("/tmp/error_code/600")) << "cpu 40 and duty 0: not hot, removed";
}

TEST_F(Thermal, OverheatProtectionRunsDuringFanDetection) {
  boards({0});
  machine.temps[0] = 97.0;
  machine.speeds = {{0, 0}, {6000, 6000}};
  // No thermal_cycle is called here, so the flag can only come from detection itself, which sees
  // 97.0 against the limit of 95.
  fan_detection(st, k_ops);
  EXPECT_TRUE(g_state.has_flag(STATE_OVERHEAT));
  EXPECT_TRUE(called("stop entering overheat protection"));
}

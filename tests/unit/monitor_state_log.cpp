// Miner state logs: the state line, the periodic policy, trimming, merging
// into the flash logs, and the power log's error trace.
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "monitor.h"
#include "power_log.h"
#include "root/io.h"
#include "state.h"
#include "state_log.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace vigil;
using velkor::test::TempRoot;

namespace {
// The answers of k_fake that a test can change; the voltage, the fan percentage and the time are
// fixed in k_fake itself.
struct Inputs {
  int protect = 80;
  bool zynq = false, flash = true;
};
// Lets the captureless lambdas of k_fake reach the running test's inputs. SetUp sets it before the
// fakes are installed.
Inputs* in;
const state_log_ops k_fake = {
    [] { return 1250; }, [] { return 55; }, [] { return in->protect; }, [] { return in->zynq; },
    [] { return in->flash; },
    [] {
      std::tm t{};
      // tm_mon counts from 0, so 11 is printed as month 12 and the stamp reads "12-20 09:05:07".
      t.tm_mon = 11, t.tm_mday = 20, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
      return t;
    },
};

// Counts line ends, so text after the last one is not counted as a line.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

class StateLog : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    root.mkdir("/tmp");
    root.mkdir("/data/logs");
    in = &inputs;
    set_state_log_ops(&k_fake);
    clear(g_state);
  }
  // The fakes read the inputs of this fixture through a pointer, so they must be taken out before
  // the fixture is destroyed.
  void TearDown() override { set_state_log_ops(nullptr); }
  TempRoot root;
  Inputs inputs;
};
}  // namespace

TEST_F(StateLog, StateLineRendersSlotsFansAndVoltage) {
  g_state.slots[0].ghs_5s.set(95);
  g_state.slots[0].chip_freq.set(500);
  g_state.slots[0].effective_chips.set(108);
  g_state.slots[0].temp.set(71.9);
  g_state.slots[1].temp_error_count.set(2);
  g_state.fan_speed[0].set(5000);
  g_state.fan_speed[1].set(-1);
  g_state.cpu_temp.set(48);
  int counter = 0;
  // Each slot gives rate, frequency, chips and temperature, with 71.9 cut to 71. Slot 1 has sensor
  // errors, so its temperature becomes nil.
  EXPECT_EQ(build_state_line(&counter), "95,500,108,71|0,0,0,nil|0,0,0,0|5000,-1|48|1250");
  // The counter gets the number of slots with a sensor error, here one, and not the slot's own
  // count of 2.
  EXPECT_EQ(counter, 1);
  // Building the line also stores the fan percentage in g_state, so the call is not a pure read.
  EXPECT_EQ(g_state.fan_percent.get(), 55);
  write_state_and_message("Restart cgminer as test");
  EXPECT_EQ(root.read(k_state_log),
            "12-20 09:05:07 95,500,108,71|0,0,0,nil|0,0,0,0|5000,-1|48|1250\n12-20 09:05:07 Restart cgminer as test\n");
}

TEST_F(StateLog, GridsFromStartAndHotPasses) {
  inputs.flash = false;
  periodic_state st;
  int first = 0, first_long = 0;
  // Passes of 3 seconds up to 600: the state log gets a line at each multiple of 30, which makes
  // 20, and the long log gets its first at 600.
  for (int t = 3; t <= 600; t += 3) {
    periodic_state_log_step(st, 3);
    if (!first && root.exists(k_state_log)) first = t;
    if (!first_long && root.exists(k_long_state_log)) first_long = t;
  }
  EXPECT_EQ(first, 30);
  EXPECT_EQ(first_long, 600);
  EXPECT_EQ(lines(root.read(k_state_log)), 20);

  velkor::test::remove_tree(root.path(k_state_log));
  periodic_state hot;
  g_state.max_temp.set(80.0);  // exactly protect: only the grid applies
  // Five passes reach 15 seconds, short of the 30 second grid, so a file here could come only from
  // taking 80.0 as hot.
  for (int i = 0; i < 5; ++i) periodic_state_log_step(hot, 3);
  EXPECT_FALSE(root.exists(k_state_log));
  g_state.max_temp.set(80.5);
  // Each hot pass writes a line. The last one also reaches the 30 seconds of the grid, and the
  // count of 5 shows that the two reasons together still give one line.
  for (int i = 0; i < 5; ++i) periodic_state_log_step(hot, 3);
  EXPECT_EQ(lines(root.read(k_state_log)), 5);
}

TEST_F(StateLog, FirstSensorErrorLineSavesOnce) {
  root.write("/dev/nandh", "");
  periodic_state st;
  g_state.slots[0].temp_error_count.set(2);
  velkor::test::LogCapture log;
  periodic_state_log_step(st, 3);
  // The count in the message is again the number of failing slots, 1, though the slot itself has
  // counted 2 errors.
  EXPECT_TRUE(log.has(LOG_INFO, "Save miner log: time_elapsed = 3, temp_error_count = 1 max_temp 0.0"));
  EXPECT_FALSE(root.exists(k_state_log)) << "moved to flash";
  EXPECT_NE(root.read(k_flash_state_log).find("nil"), std::string::npos);
  // Empties the capture, so the next check covers just the two later passes with the same error.
  log.clear();
  periodic_state_log_step(st, 3);
  periodic_state_log_step(st, 3);
  EXPECT_TRUE(log.empty()) << "count 2, 3 ...: no further save";
}

TEST_F(StateLog, ZynqWritesNothing) {
  inputs.zynq = true;
  periodic_state st;
  // Twenty passes make 60 seconds, enough for two lines of the grid on another platform.
  for (int i = 0; i < 20; ++i) periodic_state_log_step(st, 3);
  write_state_and_message("Stop cgminer as x");
  EXPECT_FALSE(root.exists(k_state_log));
}

TEST_F(StateLog, MergeTrimsDeletesAndKeepsOnFailure) {
  std::string flash;
  while (flash.size() < 2097000) flash += "flash line of the old history ........\n";
  // A line has 39 bytes, so the cut leaves 53769 whole lines, 2096991 bytes, and the line counts
  // below are exact.
  flash.resize(2097000 - 2097000 % 39);
  root.write(k_flash_state_log, flash);
  root.write(k_state_log, std::string(299, 'n') + "\n");
  // The 300 new bytes would take the flash log to 2097291, past 2 MiB, so a tenth of its lines
  // goes first: 53769 less 5376, plus the one new line.
  ASSERT_TRUE(merge_log(k_flash_state_log, k_state_log, k_flash_state_limit));
  const std::string merged = root.read(k_flash_state_log);
  EXPECT_EQ(lines(merged), lines(flash) - lines(flash) / 10 + 1);
  EXPECT_FALSE(root.exists(k_state_log));

  // One byte past 2 MiB before anything is added. It has no line end, so dropping a tenth of its
  // lines could not help.
  root.write(k_flash_state_log, std::string(2097153, 'x'));
  root.write(k_state_log, "fresh\n");
  ASSERT_TRUE(merge_log(k_flash_state_log, k_state_log, k_flash_state_limit));
  EXPECT_EQ(root.read(k_flash_state_log), "fresh\n") << "an oversized flash log is deleted first";

  // An append that cannot happen keeps the /tmp log.
  root.write(k_state_log, "kept\n");
  // Without its directory the flash log cannot be opened for appending. The source may be removed
  // only after a successful append, or its lines would be lost.
  velkor::test::remove_tree(root.path("/data/logs"));
  EXPECT_FALSE(merge_log(k_flash_state_log, k_state_log, k_flash_state_limit));
  EXPECT_EQ(root.read(k_state_log), "kept\n");
}

TEST_F(StateLog, TrimDropsATenthOrTheFirstLine) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "line " + std::to_string(i) + "\n";
  root.write("/tmp/t", text);
  trim_log("/tmp/t");
  EXPECT_EQ(root.read("/tmp/t").substr(0, 7), "line 2\n");
  root.write("/tmp/t", "a\nb\n");
  trim_log("/tmp/t");
  EXPECT_EQ(root.read("/tmp/t"), "b\n");
}

// An error copies the supply header and the power log so far into the state log, and the steps
// after it are traced there as well. A new error within ten steps extends that trace; one after it
// has run out copies the history again.
TEST_F(StateLog, PowerErrorSequenceCopiesHistoryOnce) {
  const std::string sys = "/sys/class/tarnix_power_supply/power/";
  root.write(sys + "name", "UNIT21\n");
  root.write(sys + "vender", "1\n");
  // The probe reads the supply's name and vender from the root, so these files must exist before
  // it runs.
  ASSERT_EQ(power_hal_probe(), 0);
  root.write(sys + "errors", "0\n");
  power_log_state st;
  st.path = "/tmp/power_log_UNIT21_1";
  st.header = "power name:UNIT21 vender:1 hw: sw: sn:\n";
  for (int i = 0; i < 5; ++i) power_log_step_on(st);
  auto step = [&](int errors) {
    root.write(sys + "errors", std::to_string(errors) + "\n");
    power_log_step_on(st);
  };
  auto count = [&](const std::string& needle) {
    const std::string log = root.read(k_state_log);
    int n = 0;
    // Moves on by one character after a match, so the search does not find the same one for ever.
    for (size_t p = 0; (p = log.find(needle, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  inputs.flash = false;
  step(0);
  step(0x10);
  EXPECT_EQ(count("power name:UNIT21"), 1);
  // Five steps in the loop, step(0) and step(0x10) have each put a line in the power log, and the
  // copy brings those 7.
  EXPECT_EQ(count("power enable"), 7 + 1) << "the 7 lines of the power log, then this step's own";
  step(0x10);
  step(0);
  step(0x20);  // within the ten: restarts the count, no second history
  EXPECT_EQ(count("power name:UNIT21"), 1);
  // Twelve quiet steps are more than the ten, so the trace has ended before the next error.
  for (int i = 0; i < 12; ++i) step(0);
  const int after = count("errors:0 ");
  step(0x40);  // after the ten ran out: history again
  EXPECT_EQ(count("power name:UNIT21"), 2);
  // The last step itself reports 0x40, so further "errors:0 " lines can come only from the copied
  // history.
  EXPECT_GT(count("errors:0 "), after);
}

namespace {
// Stages one interleaving of the env thread's history copy and a save step
// in the main thread: the copy's first append reaches its open while the
// merge has read the /tmp log and is about to append it to flash and remove it.
std::atomic<bool> g_copy_at_open{false}, g_merge_in_window{false};
// The copying thread's id, by which staged_open tells its appends from those of the main thread.
std::atomic<std::thread::id> g_copier{};

// The path that reaches open lies under the temporary root, so just its end can be compared with
// the log's name.
bool ends_with(const char* s, const std::string& tail) {
  const std::string t(s);
  return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}

// Delays two chosen appends, each once, as exchange hands the false to a single caller; every call
// then goes on to the real open. The copy waits at most 300 ms for the merge: if a lock keeps the
// merge out meanwhile, an unlimited wait would hang the test.
int staged_open(const char* path, int flags, mode_t mode) {
  using namespace std::chrono_literals;
  if ((flags & O_APPEND) && std::this_thread::get_id() == g_copier.load() && ends_with(path, k_state_log) &&
      !g_copy_at_open.exchange(true)) {
    for (int i = 0; i < 30 && !g_merge_in_window; ++i) std::this_thread::sleep_for(10ms);
  } else if ((flags & O_APPEND) && ends_with(path, k_flash_state_log) && !g_merge_in_window.exchange(true)) {
    std::this_thread::sleep_for(200ms);  // room for an unserialised append to land in the /tmp log
  }
  return velkor::io::posix().open(path, flags, mode);
}
}  // namespace

TEST_F(StateLog, HistoryCopyIsNotLostToAConcurrentSave) {
  const std::string sys = "/sys/class/tarnix_power_supply/power/";
  root.write(sys + "name", "UNIT21\n");
  root.write(sys + "vender", "1\n");
  ASSERT_EQ(power_hal_probe(), 0);
  // The very first step sees an error, so it copies the history at once.
  root.write(sys + "errors", "0x10\n");
  root.write(k_state_log, "older line\n");
  power_log_state st;
  st.path = "/tmp/power_log_UNIT21_1";
  st.header = "power name:UNIT21 vender:1 hw: sw: sn:\n";

  g_copy_at_open = false;
  g_merge_in_window = false;
  // Copies the real operations and replaces open alone. The table is used through a pointer, so it
  // must outlive the env thread.
  velkor::io::ops staged = velkor::io::posix();
  staged.open = staged_open;
  velkor::io::set(&staged);
  std::thread env([&] {
    // Set before the step, so that the thread's first append is already recognised.
    g_copier = std::this_thread::get_id();
    power_log_step_on(st);
  });
  // Gives the copy up to 5 seconds to reach its open before the merge starts; the assertion
  // further down fails if it did not get there.
  for (int i = 0; i < 500 && !g_copy_at_open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  (void)merge_log(k_flash_state_log, k_state_log, k_flash_state_limit);
  // Join first: the env thread may still be calling through the staged table, which is then taken
  // out.
  env.join();
  velkor::io::set(nullptr);
  ASSERT_TRUE(g_copy_at_open);

  // Depending on which side came first, the copied lines are in flash or still in /tmp. Either
  // place will do, so both are searched as one text.
  const std::string all = root.read(k_flash_state_log) + (root.exists(k_state_log) ? root.read(k_state_log) : "");
  EXPECT_NE(all.find("older line"), std::string::npos);
  EXPECT_NE(all.find("power name:UNIT21"), std::string::npos) << "the supply header survives the save";
}

// Each unsuitable character becomes one underscore, so "a b;$(id)" keeps its length. A single dot
// stays, as in "v1.2", but two in a row must not.
TEST(PowerLogPath, SupplyTextsStayOutOfPathSyntax) {
  EXPECT_EQ(path_safe("UNIT21"), "UNIT21");
  const std::string p = path_safe("../../etc/x");
  EXPECT_EQ(p.find('/'), std::string::npos);
  EXPECT_EQ(p.find(".."), std::string::npos);
  EXPECT_EQ(path_safe("a b;$(id)"), "a_b___id_");
  EXPECT_EQ(path_safe("v1.2"), "v1.2");
}

TEST_F(StateLog, PowerLogTrimmedOnlyAboveTenMegabytes) {
  const std::string sys = "/sys/class/tarnix_power_supply/power/";
  root.write(sys + "name", "UNIT21\n");
  root.write(sys + "vender", "1\n");
  root.write(sys + "errors", "0\n");
  ASSERT_EQ(power_hal_probe(), 0);
  power_log_state st;
  st.path = "/tmp/power_log_UNIT21_1";
  const std::string line(99, 'p');  // 100 bytes with its line end
  std::string log;
  // 104857 lines of 100 bytes and one of 60 come to 10485760 bytes, the limit itself.
  for (int i = 0; i < 104857; ++i) log += line + "\n";
  log += std::string(59, 'q') + "\n";  // exactly 10485760 bytes
  ASSERT_EQ(log.size(), static_cast<size_t>(k_power_log_limit));
  root.write(st.path, log);
  power_log_step_on(st);
  EXPECT_EQ(root.read(st.path).compare(0, 100, line + "\n"), 0) << "not trimmed at the limit";
  // The lines of 'p' are all alike, so the start of the file cannot show a lost line; the larger
  // size does.
  EXPECT_GT(root.read(st.path).size(), log.size());

  root.write(st.path, log + "x");  // one byte more
  power_log_step_on(st);
  const std::string after = root.read(st.path);
  EXPECT_LT(after.size(), log.size()) << "a tenth of the lines went";
  // The log has 104858 line ends, and a tenth, 10485, goes. The added "x" has no line end, and the
  // step's own line brings one, which leaves 94374.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 104858 - 10485 + 1);
}

// The local tuning record in /data/local_cfg: when a stored record is kept
// or thrown away, and how tuning results are taken and written.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using velkor::test::LogCapture;
using velkor::test::TempRoot;

namespace {

using options = std::map<std::string, std::string>;
constexpr const char* k_file = "/data/local_cfg";

// The text is one UCI section, written by hand so that load_local_cfg is tested apart from
// save_local_cfg.
std::string local_file(const options& o) {
  std::string out = "config local_cfg 'default'\n";
  for (const auto& [k, v] : o) out += "\toption " + k + " '" + v + "'\n";
  return out + "\n";
}

// A version-3 record made for the operating point and boards of the fixture.
options stored() {
  // The spelling "eerpom" is the option name the code reads and writes, so it must stay. The two
  // voltages differ so that a test can tell which one was loaded, and both lie above the fixture's
  // minimum of 1200.
  return {{"version", "3"},          {"eerpom0", "PCB-A"},         {"eerpom1", "PCB-B"},
          {"eerpom2", "PCB-C"},      {"voltage_min", "1300"},      {"lp_voltage_min", "1250"},
          {"times", "4"},            {"complete", "0"},            {"freq_target", "600"},
          {"chip_temp_target", "80"}, {"board_temp_target", "65"}};
}

// This reads the file and not g_local_cfg, so a check through it proves that a value was written.
long get(const char* option) { return uci_get_option_long(k_file, "default", "%s", option); }

// load and save work on the process-wide g_local_cfg, so the fixture clears it before and after
// each test; otherwise one test's record would show up in the next.
class LocalCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    root.mkdir("/data");
    power_set_dummy();  // step 50
    power = power_cfg{};
    power.freq_target = 600;
    power.chip_temp_target = 80;
    power.board_temp_target = 65;
    power.voltage_min = 1200;
    boards = eeprom_cfg{};
    set_board(0, "PCB-A");
    set_board(1, "PCB-B");
    set_board(2, "PCB-C");
    clear();
  }
  void TearDown() override {
    for (auto& e : boards.eeprom) std::free(e.pcb_data);
    clear();
  }
  // The fixture owns these strings: the old one is freed before a copy replaces it, and TearDown
  // frees the last ones. nullptr stands for a board without identity.
  void set_board(int slot, const char* pcb) {
    std::free(boards.eeprom[slot].pcb_data);
    boards.eeprom[slot].pcb_data = pcb ? strdup(pcb) : nullptr;
  }
  static void clear() {
    // The record's strings are allocated, so they must be freed before the assignment below
    // overwrites the pointers to them.
    for (char*& t : g_local_cfg.eeprom) {
      std::free(t);
      t = nullptr;
    }
    g_local_cfg = local_cfg{};
  }
  int load() { return load_local_cfg(&power, &boards); }
  int save(int v) { return save_local_cfg(v, &power, &boards); }

  TempRoot root;
  power_cfg power{};
  eeprom_cfg boards{};
};

}  // namespace

TEST_F(LocalCfg, NoFileMeansNoTunedVoltage) {
  // A leftover value is planted so that the -1 must come from the load. A missing file is not an
  // error and gives 0.
  g_local_cfg.voltage_min = 1234;
  EXPECT_EQ(load(), 0);
  EXPECT_EQ(g_local_cfg.voltage_min, -1);
  EXPECT_FALSE(root.exists(k_file));
}

TEST_F(LocalCfg, AMatchingRecordIsKept) {
  root.write(k_file, local_file(stored()));
  LogCapture log;
  ASSERT_EQ(load(), 0);
  // r refers to the global record, so it also shows the result of the second load below.
  const local_cfg& r = g_local_cfg;
  EXPECT_EQ(r.version, 3);
  EXPECT_STREQ(r.eeprom[1], "PCB-B");
  EXPECT_EQ(r.voltage_min, 1300);
  EXPECT_EQ(r.times, 4);
  EXPECT_TRUE(log.has(LOG_NOTICE,
                      "\n============load_local_cfg==============\nversion: 3\neeprom[0]: PCB-A\n"
                      "eeprom[1]: PCB-B\neeprom[2]: PCB-C\nvoltage_min: 1300\nfreq_target: 600\n"
                      "chip_temp_target: 80\nboard_temp_target: 65\ntimes: 4\ncomplete: 0\n"
                      "========================================\n"));
  power.is_low_power_mode = 1;
  // The same file is read again, and now the voltage comes from lp_voltage_min.
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(r.voltage_min, 1250) << "low-power mode has its own voltage";
}

TEST_F(LocalCfg, AChangedOperatingPointOrBoardRecreatesTheRecord) {
  struct Case {
    const char* what;
    const char* option;  // changed in the stored file; value "" removes it
    const char* value;
    const char* slot1;   // the fitted board of slot 1 (nullptr: no pcb_data)
    int result;
  } cases[] = {
      {"unchanged", nullptr, nullptr, "PCB-B", 0},
      {"frequency", "freq_target", "580", "PCB-B", -1},
      {"chip target", "chip_temp_target", "85", "PCB-B", -1},
      {"board target", "board_temp_target", "70", "PCB-B", -1},
      {"voltage below the minimum", "voltage_min", "1150", "PCB-B", -1},
      {"voltage at the minimum", "voltage_min", "1200", "PCB-B", 0},
      {"no tuned voltage", "voltage_min", "-1", "PCB-B", 0},
      {"other version", "version", "2", "PCB-B", -1},
      {"board of slot 1 changed", nullptr, nullptr, "PCB-X", -1},
      {"slot 1 without identity", nullptr, nullptr, nullptr, 0},
      {"nothing stored for slot 1", "eerpom1", "", "PCB-X", 0},
  };
  // A mismatch has three effects, all checked here: load returns -1, the file is deleted and the
  // record in memory is reset. The voltage limit of 1200 is inclusive, and -1 is not taken for a
  // voltage below it.
  for (const auto& c : cases) {
    options o = stored();
    if (c.option && !*c.value) o.erase(c.option);
    else if (c.option) o[c.option] = c.value;
    root.write(k_file, local_file(o));
    // A slot is compared only when both the file and the board have an identity. PCB-X therefore
    // fails against the stored PCB-B, but passes when nothing is stored for slot 1.
    set_board(1, c.slot1);
    // A new capture for each case keeps the message of an earlier mismatch from counting here.
    LogCapture log;
    EXPECT_EQ(load(), c.result) << c.what;
    EXPECT_EQ(root.exists(k_file), c.result == 0) << c.what;
    EXPECT_EQ(log.has(LOG_NOTICE, "load_local_cfg: power cfg or eeprom changed, recreate local cfg"),
              c.result != 0) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(g_local_cfg.voltage_min, -1) << c.what;
      EXPECT_EQ(g_local_cfg.times, 0) << c.what;
      EXPECT_EQ(g_local_cfg.eeprom[0], nullptr) << c.what;
    }
  }
}

TEST_F(LocalCfg, VersionZeroFilesKeepTheirRecordWithoutBoardChecks) {
  // Without a version option the record has version 0. Its board OLD and board target 10 differ
  // from PCB-B and 65 but are not compared, and the chip target 80 comes from temp_target, not
  // from the 99 beside it.
  root.write(k_file, local_file({{"eerpom1", "OLD"}, {"voltage_min", "1300"}, {"freq_target", "600"},
                                 {"temp_target", "80"}, {"chip_temp_target", "99"},
                                 {"board_temp_target", "10"}}));
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_local_cfg.version, 0);
  EXPECT_EQ(g_local_cfg.chip_temp_target, 80) << "read from temp_target";
  // Here chip_temp_target has the matching 80, but for version 0 it is not consulted, so the
  // record is thrown away.
  root.write(k_file, local_file({{"voltage_min", "1300"}, {"freq_target", "600"}, {"chip_temp_target", "80"}}));
  EXPECT_EQ(load(), -1) << "no temp_target in a version 0 file";
}

TEST_F(LocalCfg, SavingCountsRoundsAndWritesTheRecord) {
  ASSERT_EQ(load(), 0);
  // -1 means a round without a new voltage. With no voltage from before either, the save fails and
  // creates no file.
  EXPECT_EQ(save(-1), -1);
  EXPECT_FALSE(root.exists(k_file)) << "nothing to write";

  // 1300 opens round 1. The -1 keeps that voltage, marks the round complete and does not count as
  // another. 1290 counts as round 2 but leaves 1300 in place, being only 10 lower, while 1280 is
  // 20 lower and replaces it. Each new voltage sets complete back to 0.
  struct Step {
    int argument, voltage, times, complete;
  } steps[] = {{1300, 1300, 1, 0}, {-1, 1300, 1, 1}, {1290, 1300, 2, 0}, {1280, 1280, 3, 0}};
  for (const auto& s : steps) {
    ASSERT_EQ(save(s.argument), 0) << s.argument;
    EXPECT_EQ(g_local_cfg.voltage_min, s.voltage) << s.argument;
    EXPECT_EQ(get("voltage_min"), s.voltage) << s.argument;
    EXPECT_EQ(get("times"), s.times) << s.argument;
    EXPECT_EQ(get("complete"), s.complete) << s.argument;
  }
  EXPECT_EQ(root.read(k_file),
            "\nconfig local_cfg 'default'\n\toption eerpom0 'PCB-A'\n\toption eerpom1 'PCB-B'\n"
            "\toption eerpom2 'PCB-C'\n\toption version '3'\n\toption voltage_min '1280'\n"
            "\toption times '3'\n\toption complete '0'\n\toption freq_target '600'\n"
            "\toption chip_temp_target '80'\n\toption board_temp_target '65'\n\n");

  // A pending round without a result is not written again.
  g_local_cfg.complete = 2;
  const std::string before = root.read(k_file);
  EXPECT_EQ(save(-1), 0);
  EXPECT_EQ(root.read(k_file), before);

  // The saved record is kept by the next load; low-power mode writes its own voltage.
  clear();
  // The record in memory was cleared, so the 1280 below can only come from the file.
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_local_cfg.voltage_min, 1280);
  power.is_low_power_mode = 1;
  set_board(2, nullptr);
  ASSERT_EQ(load(), 0);
  // No low-power voltage has been saved yet, and the normal 1280 is not used in its place.
  EXPECT_EQ(g_local_cfg.voltage_min, -1);
  // Only lp_voltage_min changes; the normal voltage stays at 1280. The round count is shared by
  // both modes and goes from 3 to 4.
  ASSERT_EQ(save(1250), 0);
  EXPECT_EQ(get("lp_voltage_min"), 1250);
  EXPECT_EQ(get("voltage_min"), 1280);
  EXPECT_EQ(get("times"), 4);
  char* kept = uci_get_option_string(k_file, "default", "eerpom2");
  EXPECT_STREQ(kept, "PCB-C") << "a slot without identity keeps its stored text";
  std::free(kept);
}

TEST_F(LocalCfg, AChangedBoardStartsTuningAfresh) {
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(save(1300), 0);
  // The record just saved names PCB-B for slot 1, so the next load discards it. The following save
  // counts as round 1 again, not 2, and stores the new board's identity, which lets the last load
  // accept the file.
  set_board(1, "PCB-NEW");
  EXPECT_EQ(load(), -1);
  EXPECT_FALSE(root.exists(k_file));
  ASSERT_EQ(save(1350), 0);
  EXPECT_EQ(get("voltage_min"), 1350);
  EXPECT_EQ(get("times"), 1);
  char* slot1 = uci_get_option_string(k_file, "default", "eerpom1");
  EXPECT_STREQ(slot1, "PCB-NEW");
  std::free(slot1);
  EXPECT_EQ(load(), 0);
}

TEST_F(LocalCfg, AFailedWriteIsReported) {
  ASSERT_EQ(load(), 0);
  velkor::test::remove_tree(root.path("/data"));
  // With a plain file in place of the directory the write cannot succeed whatever rights the test
  // runs with, unlike a directory that is merely read-only.
  root.write("/data", "not a directory");
  EXPECT_EQ(save(1300), -1);
  // A missing power or board configuration is refused with -1 by load and save alike.
  EXPECT_EQ(load_local_cfg(nullptr, &boards), -1);
  EXPECT_EQ(save_local_cfg(1300, &power, nullptr), -1);
}

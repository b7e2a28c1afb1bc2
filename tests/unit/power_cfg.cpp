// The power configuration over small /etc/config/powers fixtures in both
// forms, with a common-backend supply UNIT20 (step 5, table row power_max
// 3500, voltage_min 1000) or an EEPROM supply UNIT1 (step -2: a larger code
// is a lower voltage).
#include <gtest/gtest.h>
#include <syslog.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using velkor::test::LogCapture;
using velkor::test::TempRoot;

namespace {

using options = std::map<std::string, std::string>;
// Each test writes a powers file into a temporary root, calls a loader and checks the global
// g_power_cfg, often with the captured log. The order is fixed: the root is activated, the record
// cleared and the supply probed before a load, because the loaders depend on the active
// g_power_hal. uci_text and ini_text write option maps in the two file forms, and load_power_cfg
// accepts either. The record survives from load to load and owns its name, so cases clear it
// wherever an old value could pass for a new one.
const std::string k_sys = "/sys/class/tarnix_power_supply/power/";

// Values go between single quotes without escaping, so they must not contain one.
std::string uci_text(const std::string& type, const std::string& name, const options& o) {
  std::string out = "config " + type + " '" + name + "'\n";
  for (const auto& [k, v] : o) out += "\toption " + k + " '" + v + "'\n";
  return out + "\n";
}

// Unlike the UCI form, a section here has only a name, so the supply is part of it, as in
// "power_UNIT20".
std::string ini_text(const std::string& name, const options& o) {
  std::string out = "[" + name + "]\n";
  for (const auto& [k, v] : o) out += k + " = " + v + "\n";
  return out + "\n";
}

// chip_temp_protect and use_chip_temp are left out, so tests built on this see the values the
// loader fills in for them.
options uci_common() {
  return {{"low_power_mode", "0"}, {"chip_temp_target", "80"}, {"board_temp_target", "65"},
          {"board_temp_protect", "75"}};
}

// The section for UNIT20; bin 2 and its neighbour give target 1340, limit 1360.
options uci_unit20() {
  // The target 1340 is the midpoint (1320 + 1360) / 2; in low power mode it is (1250 + 1270) / 2 =
  // 1260. Neither power_limit nor current_limit is given, so both have to come from elsewhere.
  return {{"name", "UNIT20"},          {"power_max", "3300"},          {"current_max", "250"},
          {"voltage_min", "1200"},     {"voltage_boot", "1400"},       {"voltage_boot_high", "1420"},
          {"voltage_upfreq_step1", "1410"}, {"freq_target_bin2", "600"}, {"voltage_target_bin2", "1320"},
          {"voltage_target_bin3", "1360"}, {"voltage_lowpower_bin2", "1250"},
          {"voltage_lowpower_bin3", "1270"}};
}

class PowerCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    clear_record();
    boards = eeprom_cfg{};
    // The bin type selects the options ending in bin2, with bin3 as the neighbour; version and
    // leakage class matter for the INI lines.
    boards.bin_type = 2;
    boards.bin_version = 2;
    boards.leak_current = 'B';
    common_supply("UNIT20", VENDER_GOSPOWER);
  }
  // The global record outlives the fixture, so its name is freed here before the next test starts.
  void TearDown() override { clear_record(); }

  static void clear_record() {
    // Freeing null does nothing, so clearing twice is harmless. The name must be null or come from
    // the heap, and the whole record is reset afterwards so that no freed pointer remains.
    std::free(g_power_cfg.name);
    g_power_cfg = power_cfg{};
  }
  // Both files have to exist before the probe, which picks the supply from them. The fatal checks
  // return from this function only, which is possible because it returns void.
  void common_supply(const std::string& name, int vender) {
    root.write(k_sys + "name", name + "\n");
    root.write(k_sys + "vender", std::to_string(vender) + "\n");
    root.mkdir("/tmp");
    ASSERT_EQ(power_hal_probe(), 0);
    ASSERT_EQ(g_power_hal->voltage_step, 5);
  }
  // A section for other supplies comes first as power0, so the search has to pass one that does
  // not match. Sections in more follow after power1.
  void uci(const options& common, const options& unit20, const std::string& more = "") {
    root.write("/etc/config/powers", uci_text("powers", "common", common) +
                                         uci_text("power", "power0", {{"name", "UNIT10:UNIT11"}}) +
                                         uci_text("power", "power1", unit20) + more);
  }
  // Goes through the common entry point, so the same call serves UCI and INI files.
  int load(const char* name = "UNIT20") { return load_power_cfg(name, &boards); }

  TempRoot root;
  eeprom_cfg boards{};
};

}  // namespace

TEST_F(PowerCfg, UciFindsTheSupplyByAWholeTokenOfTheNameList) {
  struct Case {
    const char* list0;
    const char* list1;
    const char* name;
    int result, freq;
  } cases[] = {
      {"UNIT10:UNIT11", "UNIT20", "UNIT20", 0, 600},
      {"UNIT10:UNIT11", "UNIT20", "UNIT11", 0, 500},
      {"UNIT10,UNIT20", "UNIT20", "UNIT20", 0, 500},  // the first section listing it wins
      {"UNIT10-UNIT20", "UNIT21", "UNIT20", 0, 500},
      {"UNIT10:UNIT11", "UNIT20", "UNIT2", -1, 0},    // a part of a token is no match
      {"UNIT1-5", "UNIT1-5", "UNIT1-5", -1, 0},       // a label with a separator never matches
  };
  for (const auto& c : cases) {
    clear_record();
    options p0 = uci_unit20(), p1 = uci_unit20();
    p0["name"] = c.list0;
    // The frequency tells which section was used: 500 is power0, 600 is power1, and 0 means none,
    // as the record was cleared before.
    p0["freq_target_bin2"] = "500";
    p1["name"] = c.list1;
    root.write("/etc/config/powers", uci_text("powers", "common", uci_common()) +
                                         uci_text("power", "power0", p0) + uci_text("power", "power1", p1));
    EXPECT_EQ(load(c.name), c.result) << c.name << " in " << c.list0;
    EXPECT_EQ(g_power_cfg.freq_target, c.freq) << c.name;
    // EXPECT_STREQ accepts null on both sides, so this also checks that a failed search leaves no
    // name.
    EXPECT_STREQ(g_power_cfg.name, c.result == 0 ? c.name : nullptr);
  }
}

TEST_F(PowerCfg, UciSearchStopsAtTheFirstMissingSectionAndForgetsAnEarlierName) {
  uci(uci_common(), uci_unit20());
  ASSERT_EQ(load(), 0);
  ASSERT_STREQ(g_power_cfg.name, "UNIT20");
  // power1 holds UNIT20, but without power0 the search never reaches it.
  root.write("/etc/config/powers", uci_text("powers", "common", uci_common()) +
                                       uci_text("power", "power1", uci_unit20()));
  // The record is deliberately not cleared before this call: the loader itself must drop the name
  // "UNIT20" left by the first load.
  EXPECT_EQ(load_power_uci_cfg("UNIT20", &boards), -1);
  EXPECT_EQ(g_power_cfg.name, nullptr) << "the name of the earlier load does not count as found";
}

TEST_F(PowerCfg, UciLimitsFromTheSupplysOwnOptionThePlainOneOrTheTable) {
  // The supply's own option counts only if it is positive, then the plain one if it is not
  // negative, then the table row. So "0" with "3400" gives 3400, "-1" with "0" gives 0, and "0"
  // with "-7" gives 3500. The limit follows as the maximum less 100, even when that is negative,
  // as in 0 - 100 = -100.
  struct Case {
    const char *own, *plain;  // nullptr: absent
    int power_max, power_limit;
  } cases[] = {
      {"3300", "3400", 3300, 3200}, {"0", "3400", 3400, 3300},     {"-1", "0", 0, -100},
      {nullptr, "3400", 3400, 3300}, {nullptr, nullptr, 3500, 3400}, {"0", "-7", 3500, 3400},
  };
  for (const auto& c : cases) {
    clear_record();
    options p = uci_unit20();
    // The option from uci_unit20 has to go first, or the cases with an absent plain option would
    // find 3300.
    p.erase("power_max");
    if (c.own) p["power_max_UNIT20"] = c.own;
    if (c.plain) p["power_max"] = c.plain;
    uci(uci_common(), p);
    (void)load();
    EXPECT_EQ(g_power_cfg.power_max, c.power_max) << (c.own ? c.own : "-") << "/" << (c.plain ? c.plain : "-");
    EXPECT_EQ(g_power_cfg.power_limit, c.power_limit);
  }
  options p = uci_unit20();
  p.erase("current_max");
  p.erase("voltage_min");
  // The supply's own current_limit is used as it stands, although current_max falls back to the
  // table.
  p["current_limit_UNIT20"] = "240";
  uci(uci_common(), p);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_power_cfg.current_max, INT_MAX) << "the table row's";
  EXPECT_EQ(g_power_cfg.current_limit, 240);
  EXPECT_EQ(g_power_cfg.voltage_min, 1000) << "the table row's";
}

TEST_F(PowerCfg, BootVoltagesComparedOnTheStepInUciAndExactlyInIni) {
  // With a step of 5, 1304 and 1300 fall on the same step, so UCI accepts the pair, while 1295 is
  // a whole step lower and is refused. A high voltage of -1 is not compared at all.
  struct Case {
    const char *boot, *high;
    int uci;
  } cases[] = {{"1304", "1300", 0}, {"1300", "1300", 0}, {"1300", "1295", -1}, {"1300", "-1", 0}};
  for (const auto& c : cases) {
    clear_record();
    options p = uci_unit20();
    p["voltage_boot"] = c.boot;
    p["voltage_boot_high"] = c.high;
    uci(uci_common(), p);
    LogCapture log;
    EXPECT_EQ(load(), c.uci) << c.boot << "/" << c.high;
    const std::string msg = std::string("voltage_boot_high ") + c.high + " isn't higher than voltage_boot " + c.boot;
    // The message must appear exactly in the refused case and stay away in the others.
    EXPECT_EQ(log.has(LOG_ERR, msg), c.uci != 0);
  }
  // This is the pair 1304 and 1300 that UCI has just accepted; the INI form compares the plain
  // numbers and refuses it.
  root.write("/etc/config/powers",
             ini_text("common", {{"board_temp_protect", "75"}}) +
                 ini_text("power_UNIT20", {{"voltage_boot", "1304"}, {"voltage_boot_high", "1300"},
                                              {"config", "cfg"}}) +
                 ini_text("cfg", {{"bin2", "600 1300 1350 75 60 90 3000"}}));
  LogCapture log;
  EXPECT_EQ(load(), -1);
  EXPECT_TRUE(log.has(LOG_ERR, "voltage_boot_high 1300 isn't higher than voltage_boot 1304"));
}

TEST_F(PowerCfg, UciTargetIsTheMidpointWithTheNextBinOnTheStep) {
  // The neighbour counts only if its voltage is higher: 1360 gives the target 1340, while 1300 or
  // no neighbour leaves both values at 1320. The midpoint of 1320 and 1333 is 1326.5 and goes to
  // 1325 on the step, but the limit stays at 1333. Without a voltage for the bin itself the target
  // stays -1 and the load fails, although the limit has already been set from the neighbour.
  struct Case {
    const char* what;
    const char* mode;
    const char *bin2, *bin3;  // of the option read in that mode; nullptr: absent
    int result, target, limit;
  } cases[] = {
      {"next bin higher", "0", "1320", "1360", 0, 1340, 1360},
      {"no next bin", "0", "1320", nullptr, 0, 1320, 1320},
      {"next bin lower", "0", "1320", "1300", 0, 1320, 1320},
      {"midpoint snapped", "0", "1320", "1333", 0, 1325, 1333},
      {"no bin voltage", "0", nullptr, "1360", -1, -1, 1360},
      {"low power", "1", "1250", "1270", 0, 1260, 1270},
      {"low power 2", "2", "1250", "1270", 0, 1260, 1270},
      {"negative mode is normal", "-3", "1320", "1360", 0, 1340, 1360},
  };
  for (const auto& c : cases) {
    clear_record();
    // Any mode above 0 reads the low power options, so mode 2 uses the same keys as mode 1.
    const bool lp = std::atoi(c.mode) > 0;
    const std::string key = lp ? "voltage_lowpower_bin" : "voltage_target_bin";
    options p = uci_unit20(), common = uci_common();
    common["low_power_mode"] = c.mode;
    // Only the pair for this mode is replaced. The other pair keeps its usual voltages, so reading
    // the wrong one gives a different target, such as 1340 instead of 1260.
    p.erase(key + "2");
    p.erase(key + "3");
    if (c.bin2) p[key + "2"] = c.bin2;
    if (c.bin3) p[key + "3"] = c.bin3;
    uci(common, p);
    LogCapture log;
    EXPECT_EQ(load(), c.result) << c.what;
    EXPECT_EQ(g_power_cfg.voltage_target, c.target) << c.what;
    EXPECT_EQ(g_power_cfg.voltage_limit, c.limit) << c.what;
    // Negative modes are stored as 0, but 2 stays 2 and is not reduced to a plain yes.
    EXPECT_EQ(g_power_cfg.is_low_power_mode, std::max(0, std::atoi(c.mode))) << c.what;
    // The newline in the search text matters: only a line that ends right after "Low Power"
    // counts, and that is expected for mode 1 alone.
    bool low_power_shown = false;
    for (const auto& r : log.records())
      low_power_shown |= r.text.find("work mode: Low Power\n") != std::string::npos;
    EXPECT_EQ(low_power_shown, std::string(c.mode) == "1") << c.what;
  }
}

TEST_F(PowerCfg, UciVoltagesFollowTheSupplysDirection) {
  // UNIT1 over the EEPROM backend: codes, 0 the highest voltage, step -2.
  root.write(k_sys + "name", "");
  // SetUp has already installed the common supply; its directory must go, so that the new probe
  // finds the EEPROM device.
  velkor::test::remove_tree(root.path("/sys/class/tarnix_power_supply"));
  // The braces build a string of seven bytes, zeros included. A plain text literal would end at
  // the first zero.
  root.write("/sys/bus/i2c/devices/1-0028/eeprom", std::string{0, 0, 0, 0, 0, 0, 4});
  ASSERT_GE(power_hal_probe(), 0);
  ASSERT_EQ(power_is_eeprom_hal(), 1);
  ASSERT_EQ(g_power_hal->voltage_step, -2);
  // The bin's own code is 104. With 96 as the neighbour the target is (104 + 96) / 2 = 100 and the
  // limit 96. The same direction applies to the start voltages: 96 is above 100 in voltage, 102 is
  // one step below it and refused, and 101 falls on the same step as 100.
  struct Case {
    const char *bin3, *boot, *high;
    int result, target, limit;
  } cases[] = {
      {"96", "100", "96", 0, 100, 96},      // 96 is the higher voltage: kept as the limit
      {"110", "100", "96", 0, 104, 104},    // 110 is lower than the bin's 104
      {"96", "100", "102", -1, -1, -1},     // 102 is below the start voltage 100
      {"96", "100", "101", 0, 100, 96},     // the same step as 100
  };
  for (const auto& c : cases) {
    clear_record();
    options p = uci_unit20();
    p["name"] = "UNIT1";
    // The minimum is a large number here, because the lowest voltages have the largest codes.
    p["voltage_min"] = "160";
    p["voltage_target_bin2"] = "104";
    p["voltage_target_bin3"] = c.bin3;
    p["voltage_boot"] = c.boot;
    p["voltage_boot_high"] = c.high;
    uci(uci_common(), p);
    EXPECT_EQ(load("UNIT1"), c.result) << c.bin3 << " " << c.high;
    // For the refused case only the result is checked; its -1 entries are placeholders.
    if (c.result == 0) {
      EXPECT_EQ(g_power_cfg.voltage_target, c.target) << c.bin3;
      EXPECT_EQ(g_power_cfg.voltage_limit, c.limit) << c.bin3;
    }
  }
}

TEST_F(PowerCfg, DefaultsAndRequiredFields) {
  // The lambdas in the table are called on the spot and return a complete section with the named
  // options removed, so each failing case lacks just what its label says.
  struct Case {
    const char* what;
    options common, unit20;
    int result;
  } cases[] = {
      {"complete", uci_common(), uci_unit20(), 0},
      {"no board target", {{"chip_temp_target", "80"}, {"board_temp_protect", "75"}}, uci_unit20(), -1},
      {"no frequency", uci_common(), [] { auto p = uci_unit20(); p.erase("freq_target_bin2"); return p; }(), -1},
      {"no voltages", uci_common(),
       [] { auto p = uci_unit20(); p.erase("voltage_target_bin2"); p.erase("voltage_target_bin3"); return p; }(), -1},
  };
  for (const auto& c : cases) {
    clear_record();
    uci(c.common, c.unit20);
    EXPECT_EQ(load(), c.result) << c.what;
  }
  clear_record();
  // Neither protect temperature is given, so each becomes its target plus 5: 80 + 5 = 85 for the
  // chip and 65 + 5 = 70 for the board.
  uci({{"chip_temp_target", "80"}, {"board_temp_target", "65"}}, uci_unit20());
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_power_cfg.chip_temp_protect, 85);
  EXPECT_EQ(g_power_cfg.board_temp_protect, 70);
  EXPECT_EQ(g_power_cfg.use_chip_temp, 0);
  EXPECT_EQ(g_power_cfg.is_low_power_mode, 0);
}

TEST_F(PowerCfg, NumbersBeyondIntSaturate) {
  options common = uci_common(), p = uci_unit20();
  // Twenty digits exceed even a 64-bit integer, so the parser itself must cope with the overflow.
  common["chip_temp_target"] = "99999999999999999999";
  // This one fits into 64 bits but not into int, and it shows that hexadecimal values are
  // accepted.
  p["power_max"] = "0x7fffffffffff";
  p.erase("power_limit");
  uci(common, p);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_power_cfg.chip_temp_target, INT_MAX);
  EXPECT_EQ(g_power_cfg.chip_temp_protect, INT_MAX) << "target + 5 without overflow";
  EXPECT_EQ(g_power_cfg.power_max, INT_MAX);
  // The limit is taken from the value already reduced to INT_MAX, so subtracting 100 stays in
  // range.
  EXPECT_EQ(g_power_cfg.power_limit, INT_MAX - 100);
}

TEST_F(PowerCfg, IniBinLineByVersionAndLeakageClass) {
  // A line for version and class is preferred, and the plain bin line is the fallback: version 2
  // with B finds bin2v1_B and gives 610, while version 3 or class C has no line of its own and
  // gives 600. Low power puts lp_ in front and falls back in the same way, from 510 to 500.
  struct Case {
    int version;
    char leak;
    bool low_power;
    int freq;
  } cases[] = {
      {2, 'B', false, 610},  // version 2 is written as 1
      {1, 'B', false, 610},  {3, 'B', false, 600}, {2, 'C', false, 600}, {2, 'I', false, 620},
      {2, 'O', false, 630},  {2, 'B', true, 510},  {2, 'C', true, 500},
  };
  // Each bin line has its own frequency, so the loaded value names the line that was used.
  const std::string rest =
      ini_text("power_UNIT20", {{"voltage_boot", "1400"}, {"config", "cfg_a"}}) +
      ini_text("cfg_a", {{"bin2", "600 1300 1350 75 60 90 3000"},
                         {"bin2v1_B", "610 1300 1350 75 60 90 3000"},
                         {"bin2v1_I", "620 1300 1350 75 60 90 3000"},
                         {"bin2v1_O", "630 1300 1350 75 60 90 3000"},
                         {"lp_bin2", "500 1200 1250 75 60 90 2000"},
                         {"lp_bin2v1_B", "510 1200 1250 75 60 90 2000"}});
  for (const auto& c : cases) {
    boards.bin_version = c.version;
    boards.leak_current = c.leak;
    root.write("/etc/config/powers", ini_text("common", {{"low_power_mode", c.low_power ? "1" : "0"}}) + rest);
    EXPECT_EQ(load(), 0) << c.version << c.leak;
    EXPECT_EQ(g_power_cfg.freq_target, c.freq) << c.version << c.leak << c.low_power;
  }
}

TEST_F(PowerCfg, IniSevenNumbersAndTheFailingChecks) {
  const std::string common = ini_text("common", {{"chip_temp_protect", "88"}, {"use_chip_temp", "1"}});
  const options unit20 = {{"power_max", "3300"}, {"voltage_min", "1200"}, {"config", "cfg"}};
  root.write("/etc/config/powers", common + ini_text("power_UNIT20", unit20) +
                                       ini_text("cfg", {{"bin2", "600 1300 1350 75 60 90 3000"}}));
  LogCapture log;
  ASSERT_EQ(load(), 0);
  EXPECT_TRUE(log.has(LOG_NOTICE, "power_config: 600 1300 1350 75 60 90 3000"));
  // A reference to the global record, so the checks after later loads see the new values through
  // c.
  const power_cfg& c = g_power_cfg;
  // This is the order of the seven numbers in a bin line; swapping two fields here or in the line
  // would show as a mismatch.
  EXPECT_EQ(std::vector<int>({c.freq_target, c.voltage_target, c.voltage_limit, c.chip_temp_target,
                              c.board_temp_target, c.pass_percent, c.power_min}),
            std::vector<int>({600, 1300, 1350, 75, 60, 90, 3000}));
  EXPECT_EQ(c.chip_temp_protect, 88);
  EXPECT_EQ(c.board_temp_protect, 65) << "board target + 5";
  EXPECT_EQ(c.use_chip_temp, 1);
  EXPECT_EQ(c.power_limit, 3200);

  // Reading stops at the first item that is no number; the rest stay.
  root.write("/etc/config/powers", common + ini_text("power_UNIT20", unit20) +
                                       ini_text("cfg", {{"bin2", "610 -1310 x 1 2 3 4"}}));
  EXPECT_EQ(load(), -1) << "a negative voltage target";
  EXPECT_EQ(c.freq_target, 610);
  EXPECT_EQ(c.voltage_target, -1310);
  // 610 and -1310 were stored before "x" ended the reading, so 1350 and the 3000 below are left
  // from the first load. The record is not cleared in between for this reason.
  EXPECT_EQ(c.voltage_limit, 1350);
  EXPECT_EQ(c.power_min, 3000);
  root.write("/etc/config/powers", common + ini_text("power_UNIT20", unit20) +
                                       ini_text("cfg", {{"bin2", "620 99999999999 1 2"}}));
  (void)load();
  EXPECT_EQ(c.freq_target, 620);
  // The first number, 620, is taken, then reading stops, so -1310 remains from the load before and
  // the trailing 1 and 2 are not used.
  EXPECT_EQ(c.voltage_target, -1310) << "a number beyond int is no number";

  struct Fail {
    const char* what;
    std::string file;
    // Null means that no message is required, not that nothing may be logged.
    const char* message;
  } fails[] = {
      {"no supply section", common + ini_text("power_UNIT21", unit20), nullptr},
      {"empty supply section", common + "[power_UNIT20]\n\n", nullptr},
      {"no config key", common + ini_text("power_UNIT20", {{"power_max", "3300"}}), nullptr},
      {"no bin line", common + ini_text("power_UNIT20", unit20) + ini_text("cfg", {{"bin3", "1 2 3"}}),
       "load_power_ini_cfg: no bin2 line in section cfg\n"},
      {"no file", "", nullptr},
  };
  for (const auto& f : fails) {
    clear_record();
    if (f.file.empty()) velkor::test::remove_tree(root.path("/etc/config"));
    else root.write("/etc/config/powers", f.file);
    LogCapture flog;
    // Both the INI loader and the common entry point must refuse the file, so a failure is not
    // hidden by trying the other form.
    EXPECT_EQ(load_power_ini_cfg("UNIT20", &boards), -1) << f.what;
    EXPECT_EQ(load(), -1) << f.what;
    if (f.message) {
      EXPECT_TRUE(flog.has(LOG_ERR, f.message)) << f.what;
    }
  }
}

TEST_F(PowerCfg, UciAndIniFormsGiveTheSameRecord) {
  options common = uci_common(), p = uci_unit20();
  common["chip_temp_target"] = "75";
  common["board_temp_target"] = "60";
  common["chip_temp_protect"] = "90";
  // An explicit limit is used unchanged; derived from power_max 3300 it would be 3200.
  p["power_limit"] = "3250";
  // 1300 and 1350 give the midpoint 1325. The INI line below holds 1325 directly, because that
  // form takes its target as written.
  p["voltage_target_bin2"] = "1300";
  p["voltage_target_bin3"] = "1350";
  uci(common, p);
  LogCapture log;
  ASSERT_EQ(load(), 0);
  // The copy shares the name pointer with the global record. Unless the record gives it up on the
  // next line, clear_record would free the text that is compared later, and the last line of the
  // test would free it again.
  const power_cfg from_uci = g_power_cfg;
  g_power_cfg.name = nullptr;  // now owned by from_uci
  // The whole text is compared, so a new or moved line in the output must be changed here too.
  // current_limit has no option in this file; 2147483642 is INT_MAX - 5.
  EXPECT_TRUE(log.has(
      LOG_NOTICE,
      "\n=============load_power_cfg==============\nbin: v2-2-B\nname: UNIT20\npower_max: 3300\n"
      "power_limit: 3250\ncurrent_max: 250\ncurrent_limit: 2147483642\nfreq_target: 600\nvoltage_min: 1200\n"
      "voltage_target: 1325\nvoltage_limit: 1350\npass_percent: 0\npower_min: 0\nvoltage_boot: 1400\n"
      "voltage_boot_high: 1420\nvoltage_upfreq_step1: 1410\nwork mode: Normal\nchip_temp_target=75\n"
      "chip_temp_protect=90\nboard_temp_target=60\nboard_temp_protect=75\nuse_chip_temp=0\n"
      "========================================\n"));

  clear_record();
  root.write("/etc/config/powers",
             ini_text("common", {{"low_power_mode", "0"}, {"chip_temp_protect", "90"},
                                    {"board_temp_protect", "75"}}) +
                 ini_text("power_UNIT20", {{"power_max", "3300"}, {"power_limit", "3250"},
                                              {"current_max", "250"}, {"voltage_min", "1200"},
                                              {"voltage_boot", "1400"}, {"voltage_boot_high", "1420"},
                                              {"voltage_upfreq_step1", "1410"}, {"config", "unit20"}}) +
                 ini_text("unit20", {{"bin2", "600 1325 1350 75 60 0 0"}}));
  // The INI line also supplies the temperature targets 75 and 60, which UCI had in its common
  // section. Its last two numbers are 0 to match pass_percent and power_min, which the UCI load
  // left at 0.
  ASSERT_EQ(load(), 0);
  const power_cfg& c = g_power_cfg;
  EXPECT_STREQ(c.name, from_uci.name);
  // A field added to power_cfg is compared only once it is listed here. The name is checked
  // separately, since its pointers differ between loads.
  const auto fields = [](const power_cfg& r) {
    return std::vector<int>{r.is_low_power_mode, r.power_max, r.power_limit, r.freq_target,
                            r.current_limit, r.current_max, r.voltage_min, r.voltage_target,
                            r.voltage_limit, r.pass_percent, r.power_min, r.voltage_boot,
                            r.voltage_boot_high, r.voltage_upfreq_step1, r.chip_temp_target,
                            r.chip_temp_protect, r.board_temp_target, r.board_temp_protect,
                            r.use_chip_temp};
  };
  EXPECT_EQ(fields(c), fields(from_uci));
  std::free(from_uci.name);
}

TEST_F(PowerCfg, NoSupplyOrNoArgumentsIsARefusalNotACrash) {
  uci(uci_common(), uci_unit20());
  // The file just written is complete, so the refusal can only come from the missing supply.
  g_power_hal = nullptr;
  LogCapture log;
  EXPECT_EQ(load(), -1);
  EXPECT_EQ(load_power_uci_cfg("UNIT20", &boards), -1);
  EXPECT_TRUE(log.has(LOG_ERR, "load_power_cfg: no power supply with a known table row is active\n"));
  // A supply is active again from here, so the null arguments are what leads to the refusals
  // below.
  power_set_dummy();
  EXPECT_EQ(load(nullptr), -1);
  EXPECT_EQ(load_power_cfg("UNIT20", nullptr), -1);
  EXPECT_EQ(load_power_ini_cfg(nullptr, &boards), -1);
}

TEST_F(PowerCfg, LongValuesWrittenByOtherProgramsAreTakenWhole) {
  const std::string junk(3000, 'X');
  options p = uci_unit20();
  // The wanted token stands at the very end of a list of 6008 characters, so a list cut anywhere
  // would lose it.
  p["name"] = junk + ":" + junk + "-UNIT20";
  uci(uci_common(), p);
  ASSERT_EQ(load(), 0);
  EXPECT_STREQ(g_power_cfg.name, "UNIT20");
  // Without a separator in front, UNIT20 is only the tail of a longer token and must not match.
  p["name"] = junk + "UNIT20";
  uci(uci_common(), p);
  EXPECT_EQ(load(), -1);

  // The INI reader takes lines of up to about 1 KiB; a longer one makes the
  // whole file unreadable, which is a refusal, not a cut value.
  for (size_t tail : {500u, 3000u}) {
    // Needed for the second round: after a failed load power_min has to be 0, not the 3000 read in
    // the first.
    clear_record();
    root.write("/etc/config/powers",
               ini_text("common", {{"board_temp_protect", "75"}}) + ini_text("power_UNIT20", {{"config", "cfg"}}) +
                   ini_text("cfg", {{"bin2", "600 1300 1350 75 60 90 3000 " + std::string(tail, 'X')}}));
    // The added text follows the seventh number and is ignored as long as the line can be read,
    // which holds for 500 characters but not for 3000.
    EXPECT_EQ(load(), tail < 1000 ? 0 : -1) << tail;
    EXPECT_EQ(g_power_cfg.power_min, tail < 1000 ? 3000 : 0) << tail;
  }
}

// The platform, miner and hash-board loaders over small fixture files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_root.h"
#include "velkor.h"

using velkor::test::TempRoot;

namespace {

// Writes small configuration files beneath a temporary root, runs a loader on them and compares
// the return code and the global record it fills. The helpers give complete option maps that load
// without error; the tests drop or change options in a copy, turn it into a section and load
// again. The records outlive a load, so what a failed or repeated load leaves behind is checked as
// well, and table rows need some state put back between them. The last test checks the leak letter
// mapping in both directions.
std::string fixture_section(const std::string& type, const std::string& name,
                        const std::map<std::string, std::string>& options) {
  std::string out = "config " + type + " '" + name + "'\n";
  // The map iterates in key order, so options are written sorted, not in the order a test lists
  // them. Values go between single quotes without escaping, so a fixture value must not contain a
  // quote.
  for (const auto& [k, v] : options) out += "\toption " + k + " '" + v + "'\n";
  return out + "\n";
}

std::map<std::string, std::string> good_platform() {
  std::map<std::string, std::string> o = {{"name", "ALLWINNER_H6"}, {"version", "1.2"},
                                          {"gpio_led_red", "10"},   {"gpio_led_green", "11"},
                                          {"gpio_key_ip", "12"},    {"gpio_key_reset", "13"}};
  // Each slot and each kind of pin gets its own number, 20 to 22, 30 to 32 and 40 to 42, so that a
  // mix-up of slots or fields shows as a wrong value.
  for (int s = 0; s < 3; ++s) {
    o["gpio_board_plug" + std::to_string(s)] = std::to_string(20 + s);
    o["gpio_board_reset" + std::to_string(s)] = std::to_string(30 + s);
    o["gpio_board_reset_detect" + std::to_string(s)] = std::to_string(40 + s);
  }
  return o;
}

std::map<std::string, std::string> good_cgminer() {
  return {{"miner_type", "M1"},          {"chip_id", "0x1920"},       {"api_allow", "W:0/0"},
          {"api_listen", "true"},        {"api_network", "true"},     {"baud_rate", "115200"},
          {"board_num", "3"},            {"chip_num", "108"},         {"chip_column_num", "4"},
          {"temp_chips", "4"},           {"temp_sensors_per_chip", "1"}, {"pre_heat_temp", "30"},
          {"pre_heat_end_freq", "500"},  {"pre_heat_timeout", "600"}, {"chip_test_start_freq", "599"}};
}

class BoardCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    g_platform_cfg.platform_type = PLATFORM_UNKNOWN;
  }
  TempRoot root;
};

}  // namespace

TEST_F(BoardCfg, PlatformTypesAndRequiredOptions) {
  struct Case {
    const char* what;
    std::string drop, set_key, set_value;
    int result, type;
  } cases[] = {
      {"complete H6", "", "", "", 0, ALLWINNER_H6},
      {"H3", "", "name", "ALLWINNER_H3", 0, ALLWINNER_H3},
      {"ZYNQ", "", "name", "ZYNQ", 0, ZYNQ},
      {"unknown name", "", "name", "ALLWINNER_H7", -1, PLATFORM_UNKNOWN},
      {"no name", "name", "", "", -1, PLATFORM_UNKNOWN},
      {"no version", "version", "", "", -1, ALLWINNER_H6},
      {"reset detect may be absent", "gpio_board_reset_detect1", "", "", 0, ALLWINNER_H6},
      {"plug required", "gpio_board_plug2", "", "", -1, ALLWINNER_H6},
      {"reset required", "gpio_board_reset0", "", "", -1, ALLWINNER_H6},
      {"key gpio negative", "", "gpio_key_ip", "-3", -1, ALLWINNER_H6},
  };
  for (const auto& c : cases) {
    auto o = good_platform();
    if (!c.drop.empty()) o.erase(c.drop);
    if (!c.set_key.empty()) o[c.set_key] = c.set_value;
    root.write("/tmp/platform", fixture_section("platform", "platform", o));
    // Without this reset a row that expects PLATFORM_UNKNOWN, such as the one after ZYNQ, could
    // see the type of the row before.
    g_platform_cfg.platform_type = PLATFORM_UNKNOWN;
    EXPECT_EQ(load_platform_cfg(), c.result) << c.what;
    // The type is compared on failure too: a missing version returns -1 yet leaves ALLWINNER_H6,
    // because the name has already been taken over by then.
    EXPECT_EQ(g_platform_cfg.platform_type, c.type) << c.what;
  }
  // The last row fails on its key pin, yet the record still holds the slot numbers: 20 + 1 for
  // plug 1 and 40 + 2 for reset detect 2.
  EXPECT_EQ(g_platform_cfg.gpio_board_plug[1], 21);
  EXPECT_EQ(g_platform_cfg.gpio_board_reset_detect[2], 42);
}

TEST_F(BoardCfg, MissingPlatformFileFails) { EXPECT_EQ(load_platform_cfg(), -1); }

TEST_F(BoardCfg, CgminerDefaultsAndChecks) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> change;  // "" value removes the option
    bool liquid_file;
    int result;
    int asicboost, liquid, freq, osc, cool;
  } cases[] = {
      {"defaults", {}, false, 0, 1, 0, 594, 24, 35},
      {"0x1000 forces asicboost 0", {{"chip_id", "0x1000"}, {"asicboost", "1"}, {"work_interval", "5"}}, false, 0, 0, 0, 594, 24, 35},
      {"0x1000 needs work_interval", {{"chip_id", "0x1000"}}, false, -1, 0, 0, 599, 24, 35},
      {"liquid from marker file", {}, true, 0, 1, 1, 594, 24, 35},
      {"liquid option wins", {{"liquid_cooling", "0"}}, true, 0, 1, 0, 594, 24, 35},
      {"start freq 100", {{"chip_test_start_freq", "100"}, {"osc_freq", "25"}, {"cool_temp", "40"}}, false, 0, 1, 0, 96, 25, 40},
      {"start freq absent", {{"chip_test_start_freq", ""}}, false, 0, 1, 0, 0, 24, 35},
      {"columns 6", {{"chip_column_num", "6"}}, false, -1, 1, 0, 599, 24, 35},
      {"columns 0", {{"chip_column_num", "0"}}, false, -1, 1, 0, 599, 24, 35},
      {"no miner type", {{"miner_type", ""}}, false, -1, 1, 0, 599, 24, 35},
      {"no chip_num", {{"chip_num", ""}}, false, -1, 1, 0, 599, 24, 35},
  };
  for (const auto& c : cases) {
    auto o = good_cgminer();
    for (const auto& [k, v] : c.change) {
      if (v.empty()) o.erase(k);
      else o[k] = v;
    }
    root.write("/etc/config/cgminer", fixture_section("cgminer", "default", o));
    if (c.liquid_file) root.write("/etc/config/liquid_cooling", "");
    else velkor::test::remove_tree(root.path("/etc/config/liquid_cooling"));
    EXPECT_EQ(load_cgminer_cfg(), c.result) << c.what;
    EXPECT_EQ(g_cgminer_cfg.asicboost, c.asicboost) << c.what;
    EXPECT_EQ(g_cgminer_cfg.liquid_cooling, c.liquid) << c.what;
    // Both accepted frequencies come out as the largest multiple of 6 not above the option, 599 as
    // 594 and 100 as 96. Rows that fail expect the raw 599, since the load stops before that step.
    EXPECT_EQ(g_cgminer_cfg.chip_test_start_freq, c.freq) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(g_cgminer_cfg.osc_freq, c.osc) << c.what;
      EXPECT_EQ(g_cgminer_cfg.cool_temp, c.cool) << c.what;
    }
  }
  EXPECT_STREQ(g_cgminer_cfg.api_allow, "W:0/0");
}

TEST_F(BoardCfg, ChipIdAbsentIsAllOnes) {
  auto o = good_cgminer();
  o.erase("chip_id");
  root.write("/etc/config/cgminer", fixture_section("cgminer", "default", o));
  EXPECT_EQ(load_cgminer_cfg(), 0);
  // A missing chip id is no error but gives 0xFFFF, and asicboost is then 0, where the same
  // options with 0x1920 give 1.
  EXPECT_EQ(g_cgminer_cfg.chip_id, 0xFFFF);
  EXPECT_EQ(g_cgminer_cfg.asicboost, 0);
}

TEST_F(BoardCfg, EepromCommonAndBoardSections) {
  root.write("/tmp/eeprom",
             fixture_section("eeprom", "common", {{"bin_type", "2"}, {"leak_current", "CD"}}) +
                 fixture_section("eeprom", "eeprom1", {{"bin_version", "3"}, {"bin_type", "2"},
                                                   {"pcb_data", "PCB-1"}, {"chip_num", "108"},
                                                   {"factory_test", "0x1f"}}));
  ASSERT_EQ(load_eeprom_cfg(), 0);
  EXPECT_EQ(g_eeprom_cfg.count, 1);
  EXPECT_EQ(g_eeprom_cfg.leak_current, 'C');
  EXPECT_EQ(g_eeprom_cfg.bin_version, 3);
  EXPECT_FALSE(g_eeprom_cfg.eeprom[0].valid);
  EXPECT_TRUE(g_eeprom_cfg.eeprom[1].valid);
  EXPECT_FALSE(g_eeprom_cfg.eeprom[2].valid);
  EXPECT_EQ(g_eeprom_cfg.eeprom[1].leak_current, 'A') << "absent letter";
  EXPECT_STREQ(g_eeprom_cfg.eeprom[1].pcb_data, "PCB-1");
  EXPECT_EQ(g_eeprom_cfg.eeprom[1].factory_test, 0x1f);
  EXPECT_EQ(g_eeprom_cfg.eeprom[1].slot, 1);

  root.write("/tmp/eeprom", fixture_section("eeprom", "common", {{"leak_current", "B"}}));
  EXPECT_EQ(load_eeprom_cfg(), -1) << "bin_type of common is required";
  // The count is cleared although the load fails, while the letter stays C from the first load
  // even though the file now says B.
  EXPECT_EQ(g_eeprom_cfg.count, 0);
  EXPECT_EQ(g_eeprom_cfg.leak_current, 'C') << "nothing else read";

  root.write("/tmp/eeprom", fixture_section("eeprom", "common", {{"bin_type", "1"}}));
  EXPECT_EQ(load_eeprom_cfg(), 0);
  EXPECT_EQ(g_eeprom_cfg.count, 0);
  EXPECT_TRUE(g_eeprom_cfg.eeprom[1].valid) << "a vanished section keeps its data";
}

TEST(Leak, LettersSkipIAndO) {
  struct { int id; char letter; } both[] = {{0, 'A'}, {7, 'H'}, {8, 'J'}, {12, 'N'}, {13, 'P'}, {23, 'Z'}};
  for (auto c : both) {
    EXPECT_EQ(leak(c.id), c.letter) << c.id;
    EXPECT_EQ(leak_id(c.letter), c.id) << c.letter;
  }
  EXPECT_EQ(leak_id('I'), 7);
  EXPECT_EQ(leak_id('O'), 12);
}

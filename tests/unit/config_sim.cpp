// Every configuration record loads from the simulated appliance's default
// board tree, with either supply and either form of the power configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/tree.h"
#include "support/temp_root.h"
#include "velkor.h"

namespace sim = velkor::sim;
using velkor::test::TempRoot;

namespace {

// Builds four appliance trees, one for each pairing of supply and power configuration form, and
// runs the loaders over each. The order matters: the EEPROM record and the name of the probed
// supply go into the power configuration loader, and the power and EEPROM records then go into the
// local configuration, which is loaded, saved and loaded again. The records are globals shared by
// the passes, so the loop clears the power record and the supply pointer itself.
struct Case {
  const char* psu;
  bool powers_ini;
  const char* supply;
  int voltage_target, voltage_limit, voltage_min, pass_percent;
};

}  // namespace

TEST(ConfigSim, TheDefaultTreeGivesEveryRecord) {
  const Case cases[] = {
      {"common", false, "UNIT20", 1410, 1420, 1200, 0},
      {"common", true, "UNIT20", 1410, 1420, 1200, 92},  // the line for bin version 1, class C
      {"eeprom", false, "UNIT5", 100, 96, 160, 0},       // codes: 96 is the higher voltage
      {"eeprom", true, "UNIT5", 100, 96, 160, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.psu) + (c.powers_ini ? " ini" : " uci"));
    TempRoot root;
    sim::init_options o;
    o.program = VELKOR_BIN_DIR "/velkor-sim";
    o.psu = c.psu;
    o.powers_ini = c.powers_ini;
    ASSERT_EQ(sim::init_tree(root.dir(), o), "");
    root.activate();

    EXPECT_EQ(load_platform_cfg(), 0);
    EXPECT_EQ(g_platform_cfg.platform_type, ALLWINNER_H6);
    EXPECT_EQ(load_cgminer_cfg(), 0);
    EXPECT_EQ(load_eeprom_cfg(), 0);
    EXPECT_EQ(g_eeprom_cfg.count, 3);
    ASSERT_GE(power_hal_probe(), 0);
    EXPECT_STREQ(g_power_hal->name, c.supply);

    // Frees the name before the record is overwritten, which would lose the pointer. Starting from
    // an empty record keeps the 92 percent of the second row from reaching the third, which
    // expects 0.
    std::free(g_power_cfg.name);
    g_power_cfg = power_cfg{};
    ASSERT_EQ(load_power_cfg(g_power_hal->name, &g_eeprom_cfg), 0);
    const power_cfg& p = g_power_cfg;
    EXPECT_STREQ(p.name, c.supply);
    EXPECT_EQ(p.freq_target, 600);
    EXPECT_EQ(p.voltage_target, c.voltage_target);
    EXPECT_EQ(p.voltage_limit, c.voltage_limit);
    EXPECT_EQ(p.voltage_min, c.voltage_min);
    EXPECT_EQ(p.pass_percent, c.pass_percent);
    EXPECT_EQ(p.board_temp_target, 70);
    EXPECT_EQ(p.board_temp_protect, 85);
    EXPECT_EQ(p.chip_temp_target, 85);
    EXPECT_EQ(p.chip_temp_protect, 95);

    EXPECT_EQ(load_pools_cfg(), 0);
    EXPECT_STREQ(g_pools_cfg.coin_type, "BTC");
    EXPECT_STREQ(g_pools_cfg.user[2], "velkor.rig1");

    EXPECT_EQ(load_local_cfg(&g_power_cfg, &g_eeprom_cfg), 0);
    // Nothing has been saved yet, so the load succeeds with -1. The save below then stores the
    // voltage target as the minimum, 1410 or 100.
    EXPECT_EQ(g_local_cfg.voltage_min, -1);
    EXPECT_EQ(save_local_cfg(p.voltage_target, &g_power_cfg, &g_eeprom_cfg), 0);
    EXPECT_EQ(load_local_cfg(&g_power_cfg, &g_eeprom_cfg), 0) << "the saved record belongs to this machine";
    EXPECT_EQ(g_local_cfg.voltage_min, p.voltage_target);
    EXPECT_STREQ(g_local_cfg.eeprom[2], "PCB20A1002");
    g_power_hal = nullptr;
  }
}

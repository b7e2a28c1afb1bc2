// A fresh simulated board loads with the library's own loaders and drivers:
// the configuration records, the supply probe, GPIO, sensors and fans
// (including the FPGA register block of the ZYNQ board) read what a daemon
// expects.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/model.h"
#include "core/tree.h"
#include "support/temp_root.h"
#include "velkor.h"

namespace sim = velkor::sim;
using velkor::test::TempRoot;

namespace {

sim::board make(TempRoot& r, sim::init_options o = {}) {
  o.program = VELKOR_BIN_DIR "/velkor-sim";
  EXPECT_EQ(sim::init_tree(r.dir(), o), "");
  r.activate();
  char real[PATH_MAX];
  return sim::board(::realpath(r.dir().c_str(), real));
}

}  // namespace

TEST(SimLoaders, DefaultBoardLoadsAndReadsAsAMachineMiningAtSeventy) {
  TempRoot r;
  make(r);
  ASSERT_EQ(load_platform_cfg(), 0);
  EXPECT_EQ(g_platform_cfg.platform_type, 2);
  EXPECT_EQ(g_platform_cfg.gpio_board_reset[1], 236);
  ASSERT_EQ(load_eeprom_cfg(), 0);
  EXPECT_EQ(g_eeprom_cfg.count, 3);
  EXPECT_EQ(g_eeprom_cfg.bin_type, 1);
  EXPECT_EQ(g_eeprom_cfg.leak_current, 'C');
  ASSERT_EQ(load_cgminer_cfg(), 0);
  EXPECT_EQ(g_cgminer_cfg.chip_num, 108);
  EXPECT_EQ(g_cgminer_cfg.liquid_cooling, 0);
  EXPECT_EQ(g_cgminer_cfg.asicboost, 1);
  ASSERT_EQ(load_fans_cfg(), 0);
  EXPECT_EQ(g_fans_cfg.count, 2);
  EXPECT_EQ(g_fans_cfg.fans[1].speed_node_count, 10);
  EXPECT_EQ(g_fans_cfg.fans[0].speed_node[9].speed, 6000);

  ASSERT_GE(power_hal_probe(), 0);
  char name[16] = {};
  EXPECT_EQ(power_hal_get_name(name), 0);
  EXPECT_STREQ(name, "UNIT20");
  EXPECT_EQ(power_is_commom_hal(), 1);
  EXPECT_EQ(power_hal_get_vout(), 1410);

  EXPECT_EQ(gpio_get_value(g_platform_cfg.gpio_board_plug[0]), 0);  // plugged (active low)
  EXPECT_EQ(gpio_get_value(g_platform_cfg.gpio_board_reset[0]), 1);
  double t = 0;
  ASSERT_EQ(temp_hal_get_temp(0, &t), 0);
  EXPECT_NEAR(t, 70.0, 3.0);
  ASSERT_EQ(temp_hal_get_temp(3, &t), 0);
  EXPECT_NEAR(t, 25.0, 1.0);
  ASSERT_EQ(fan_hal_init(g_platform_cfg.platform_type), 0);
  EXPECT_NEAR(fan_hal_get_runtime_speed(0), 4000, 200);
}

TEST(SimLoaders, EepromSupplyLiquidCoolingAndOneBoard) {
  TempRoot r;
  sim::init_options o;
  o.platform = "ALLWINNER_H3";
  o.boards = 1;
  o.psu = "eeprom";
  o.liquid = true;
  make(r, o);
  ASSERT_EQ(load_platform_cfg(), 0);
  EXPECT_EQ(g_platform_cfg.platform_type, 1);
  ASSERT_EQ(load_eeprom_cfg(), 0);
  EXPECT_EQ(g_eeprom_cfg.count, 1);
  ASSERT_EQ(load_cgminer_cfg(), 0);
  EXPECT_EQ(g_cgminer_cfg.liquid_cooling, 1);
  ASSERT_GE(power_hal_probe(), 0);
  EXPECT_EQ(power_is_eeprom_hal(), 1);
  char name[16] = {};
  EXPECT_EQ(power_hal_get_name(name), 0);
  EXPECT_STREQ(name, "UNIT5");
  EXPECT_EQ(power_hal_get_vout(), 100);
  EXPECT_EQ(gpio_get_value(g_platform_cfg.gpio_board_plug[1]), 1);  // empty slot
}

TEST(SimLoaders, ZynqFanBlockCarriesDutyAndSpeeds) {
  TempRoot r;
  sim::init_options o;
  o.platform = "ZYNQ";
  sim::board b = make(r, o);
  ASSERT_EQ(load_platform_cfg(), 0);
  ASSERT_EQ(load_fans_cfg(), 0);
  ASSERT_EQ(fan_hal_init(3), 0);  // maps the block, both channels at full speed
  sim::machine_model m(b);
  for (int i = 0; i < 20; ++i) (void)m.step(1.0);
  EXPECT_EQ(m.duty(), 100);
  EXPECT_GE(fan_hal_get_runtime_speed(0), 6000);
  ASSERT_EQ(fan_hal_set_speed_percent(50), 0);
  for (int i = 0; i < 20; ++i) (void)m.step(1.0);
  EXPECT_EQ(m.duty(), 50);
  EXPECT_NEAR(fan_hal_get_runtime_speed(1), 3400 * 1.03, 60);
}

// The operating point for the fitted supply, in each form of /etc/config/powers
// and for each kind of supply, and the pools.
TEST(SimLoaders, PowerConfigurationMatchesEverySupplyAndForm) {
  const struct {
    const char* psu;
    bool ini;
    int freq, voltage, limit, target;
  } cases[] = {
      {"common", false, 600, 1410, 1420, 70},  // midpoint of bins 1 and 2, on the 5-step
      {"common", true, 600, 1410, 1420, 70},   // the bin1v1_C line of the INI form
      {"eeprom", false, 600, 100, 96, 70},     // voltage codes: a lower code is a higher voltage
      {"eeprom", true, 600, 100, 96, 70},
  };
  for (const auto& c : cases) {
    TempRoot r;
    sim::init_options o;
    o.psu = c.psu;
    o.powers_ini = c.ini;
    make(r, o);
    ASSERT_EQ(load_eeprom_cfg(), 0);
    ASSERT_GE(power_hal_probe(), 0) << c.psu;
    char name[16] = {};
    ASSERT_EQ(power_hal_get_name(name), 0);
    ASSERT_EQ(load_power_cfg(name, &g_eeprom_cfg), 0) << c.psu << (c.ini ? " ini" : " uci");
    EXPECT_EQ(g_power_cfg.freq_target, c.freq);
    EXPECT_EQ(g_power_cfg.voltage_target, c.voltage) << c.psu << (c.ini ? " ini" : " uci");
    EXPECT_EQ(g_power_cfg.voltage_limit, c.limit);
    EXPECT_EQ(g_power_cfg.board_temp_target, c.target);
    EXPECT_EQ(g_power_cfg.board_temp_protect, 85);
  }
  TempRoot r;
  make(r);
  ASSERT_EQ(load_pools_cfg(), 0);
  EXPECT_STREQ(g_pools_cfg.coin_type, "BTC");
  EXPECT_STREQ(g_pools_cfg.url[2], "stratum+tcp://pool-c.example.net:443");
}

// The power front-end and its three backends over temporary board roots.
// Buffered mode is a one-way switch of the process, so its test comes last.
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using velkor::test::TempRoot;

namespace {
// The trailing slash lets a test append a bare file name to get the full path.
const std::string k_sys = "/sys/class/tarnix_power_supply/power/";
const std::string k_eeprom = "/sys/bus/i2c/devices/1-0028/eeprom";

// Writes the four files that describe a supply to the common backend, each as text with a newline.
// Only /tmp itself is made here, so the /tmp/power directory that the copies are read from has to
// come from the code under test.
void common_supply(TempRoot& root, const std::string& name, int vender) {
  root.write(k_sys + "name", name + "\n");
  root.write(k_sys + "vender", std::to_string(vender) + "\n");
  root.write(k_sys + "sw_version", "SW1.2\n");
  root.write(k_sys + "hw_version", "HW3\n");
  root.mkdir("/tmp");
}

// Builds a seven-byte image: the voltage code at offset 0 and the three version bytes at offsets 4
// to 6. The initializer list gives the string its length, so zero bytes are kept; text from a C
// string would end at the first one.
void eeprom_supply(TempRoot& root, uint8_t code, uint8_t v0, uint8_t v1, uint8_t v2) {
  root.write(k_eeprom, std::string{static_cast<char>(code), 0, 0, 0, static_cast<char>(v0),
                                   static_cast<char>(v1), static_cast<char>(v2)});
}

// Gives each test its own root and no active backend. g_power_hal is global to the process, so
// without the reset a test would start with the backend that an earlier one chose.
class Power : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    g_power_hal = nullptr;
  }
  TempRoot root;
};
}  // namespace

TEST_F(Power, NothingActiveBeforeAProbe) {
  char buf[16] = "keep";
  for (int r : {power_hal_get_vout(), power_hal_get_iout(), power_hal_get_errors(), power_hal_set_enable(1),
                power_hal_get_sw_version(buf), power_hal_get_input_power()})
    EXPECT_EQ(r, -1);
  // A failed string getter must leave the caller's buffer as it was, so a caller may keep a
  // default in it.
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(power_is_commom_hal(), 0);
  EXPECT_EQ(power_is_eeprom_hal(), 0);
  EXPECT_EQ(power_get_info(), nullptr);
}

TEST_F(Power, TableMatchByNameAndVendor) {
  common_supply(root, "UNIT20", VENDER_RSPOWER);
  EXPECT_EQ(power_hal_probe(), 0);
  // A row is found by name and vendor together. Below, the same name with vendor 3 has no row, yet
  // the common backend remains active.
  EXPECT_EQ(power_get_info(), &s_power_list[6]);
  EXPECT_STREQ(g_power_hal->name, "UNIT20");
  EXPECT_STREQ(g_power_hal->sw_version, "SW1.2");
  EXPECT_EQ(power_is_commom_hal(), 1);

  root.write(k_sys + "vender", "3\n");
  velkor::test::LogCapture log;
  EXPECT_EQ(power_hal_probe(), -1);
  EXPECT_EQ(g_power_hal, &g_power_common_hal) << "stays active without a row";
  EXPECT_TRUE(log.has(LOG_ERR, "power_get_info: failed to match power UNIT20, vender: 3"));
  EXPECT_EQ(power_hal_get_input_power(), -1);
}

TEST_F(Power, CommonBackendCopiesValuesToTmp) {
  common_supply(root, "UNIT21", VENDER_GOSPOWER);
  ASSERT_EQ(power_hal_probe(), 0);
  root.write(k_sys + "vout", "1245\n");
  EXPECT_EQ(power_hal_get_vout(), 1245);
  // Only the first five bytes are compared, because the copy may be longer than the text.
  EXPECT_EQ(root.read("/tmp/power//vout").substr(0, 5), "1245\n");
  const std::string name = root.read("/tmp/power//name");
  // UNIT21 has six characters, so ten NUL bytes fill the record.
  EXPECT_EQ(name, std::string("UNIT21") + std::string(10, '\0')) << "16-byte record";
  EXPECT_EQ(power_hal_get_temp(1), -1) << "no temp1 file";
  root.write(k_sys + "temp1", "45\n");
  EXPECT_EQ(power_hal_get_temp(1), 45);
  // A successful write returns the byte count: four digits and the newline make 5.
  EXPECT_EQ(power_hal_set_vout_set(1300), 5);
  EXPECT_EQ(root.read(k_sys + "vout_set"), "1300\n");
  // The semicolon must arrive in the file as plain data, with nothing after it run as a command.
  EXPECT_EQ(power_hal_set_upgrade("fw.bin; reboot", 0), 0);
  EXPECT_EQ(root.read(k_sys + "upgrade"), "fw.bin; reboot\n");
}

TEST_F(Power, InputPowerExample) {
  common_supply(root, "UNIT21", VENDER_GOSPOWER);
  ASSERT_EQ(power_hal_probe(), 0);
  g_hal_fan_ops = nullptr;  // no fans known: 0 W
  // 200 times 1450 over 100 is 2900 W at the output; divided by 0.925 that is 3135.1, cut to 3135.
  EXPECT_EQ(power_hal_cal_input_power(200, 1450), static_cast<int>(2900 / 0.925));
  EXPECT_EQ(power_hal_cal_input_power(-1, 1450), -1);
  // 50 W of fans: fan 0 at 4410 rpm (13.125 W -> 13) and fan 1 at 7260 rpm (67 W) would be 80;
  // use the sysfs driver with a curve factor of 1.
  root.write("/sys/class/fanspeed/start", "");
  ASSERT_EQ(fan_hal_init(ALLWINNER_H6), 0);
  g_fans_cfg.fans[0].speed_vs_freq_times = 1;
  g_fans_cfg.fans[1].speed_vs_freq_times = 1;
  root.write("/sys/class/fanspeed/fan0speed", "7260\n");
  root.write("/sys/class/fanspeed/fan1speed", "0\n");
  EXPECT_EQ(fan_hal_get_all_power(), 67);
  // Fan power is added before the division: 2967 / 0.925 is 3207.6, cut to 3207.
  EXPECT_EQ(power_hal_cal_input_power(200, 1450), static_cast<int>((2900 + 67) / 0.925));
  root.write("/sys/class/fanspeed/fan0speed", "6621\n");  // 4.0016 A at 12.5 V: 50 W
  EXPECT_EQ(fan_hal_get_all_power(), 50);
  EXPECT_EQ(power_hal_cal_input_power(200, 1450), 3189) << "(290000 / 100 + 50) / 0.925";
  // The fan driver is a process-wide pointer, so it is cleared for the tests that follow.
  g_hal_fan_ops = nullptr;
}

TEST_F(Power, EepromLabelsAndRowOne) {
  struct { uint8_t v0, v1, v2; const char* label; int result; } cases[] = {
      {0, 1, 8, "UNIT5V2", 0}, {0, 0, 4, "UNIT1", 0}, {0, 1, 9, "Unkown", -1}};
  for (auto c : cases) {
    eeprom_supply(root, 100, c.v0, c.v1, c.v2);
    // Cleared in every round, so that the probe has to find the supply from the new image and not
    // from the round before.
    g_power_hal = nullptr;
    EXPECT_EQ(power_hal_probe(), 0) << c.label;
    char name[16] = {};
    // For an unlisted version the call fails but still fills in the label, so the name is checked
    // in all three cases.
    EXPECT_EQ(power_hal_get_name(name), c.result);
    EXPECT_STREQ(name, c.label);
    EXPECT_EQ(power_get_info(), &s_power_list[1]) << "every EEPROM supply";
    EXPECT_EQ(power_is_eeprom_hal(), 1);
  }
}

TEST_F(Power, EepromRampAndSwitchOff) {
  eeprom_supply(root, 255, 0, 0, 4);
  ASSERT_EQ(power_hal_probe(), 0);
  // The code is stored in one byte: 300 - 256 = 44. Reading back 44 does not match 300, hence the
  // result 0.
  EXPECT_EQ(power_hal_set_vout_set(300), 0) << "a code above 255 never reads back";
  EXPECT_EQ(static_cast<uint8_t>(root.read(k_eeprom)[0]), 44);
  root.write(k_eeprom, std::string{static_cast<char>(255), 0, 0, 0, 0, 0, 4});
  EXPECT_EQ(power_hal_set_vout_set(100), 1);  // the file now reads 100
  // Puts the code back to 255, the switched-off value, so that the ramp below starts from the top.
  root.write(k_eeprom, std::string{static_cast<char>(255), 0, 0, 0, 0, 0, 4});
  velkor::test::LogCapture log;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(power_hal_set_enable(1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
  // The ramp goes down from 255 in steps of 40, and the last step is shortened to 35 so that it
  // ends at 100. Four steps in at least 1200 ms make 300 ms a step on average.
  for (int code : {215, 175, 135, 100})
    EXPECT_TRUE(log.has(LOG_NOTICE, "Power enable: set voltage " + std::to_string(code))) << code;
  EXPECT_EQ(power_hal_get_vout(), 100);
  EXPECT_EQ(power_hal_get_enable(), 1);
  EXPECT_EQ(power_hal_set_enable(0), 1);
  EXPECT_EQ(power_hal_get_vout(), 255);
  EXPECT_TRUE(log.has(LOG_NOTICE, "Power disable: set voltage 255"));
}

TEST_F(Power, DummyAndVoltageOrder) {
  power_set_dummy();
  EXPECT_EQ(power_get_info(), &s_power_list[0]);
  char buf[16] = "keep";
  EXPECT_EQ(power_hal_get_sw_version(buf), -1);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(power_hal_get_iout(), 0);
  EXPECT_EQ(power_hal_get_vender(), 0);
  EXPECT_EQ(power_hal_get_vout(), 0);
  EXPECT_EQ(power_hal_set_vout_set(900), 0);
  EXPECT_EQ(power_hal_get_vout(), 900);
  EXPECT_EQ(voltage_compare(100, 90), 1);
  // Setting the pointer is enough to turn the order round. On this backend a higher code means a
  // lower voltage, so 100 now ranks below 90.
  g_power_hal = &g_power_eeprom_hal;
  EXPECT_EQ(voltage_compare(100, 90), -1);
  EXPECT_EQ(voltage_compare(90, 90), 0);
  EXPECT_EQ(min_voltage(100, 90), 100) << "100 is the lower voltage on a code supply";
  EXPECT_EQ(max_voltage(100, 90), 90);
  EXPECT_STREQ(power_vender_to_str(2), "unknow");
  EXPECT_STREQ(power_vender_to_str(7), "unknow");
  EXPECT_STREQ(power_vender_to_str(3), "HUNKEY");
}

TEST_F(Power, ZBufferedModeReadsOnlyCopies) {
  common_supply(root, "UNIT21", VENDER_GOSPOWER);
  ASSERT_EQ(power_hal_probe(), 0);
  root.write(k_sys + "vout", "1250\n");
  root.write(k_sys + "vout_set", "1300\n");
  // Removes whatever the probe has copied, so that the first buffered read finds no vout file.
  velkor::test::remove_tree(root.path("/tmp/power"));
  root.mkdir("/tmp/power");
  EXPECT_EQ(power_hal_set_buffered(), 0);
  EXPECT_EQ(power_hal_get_vout(), -1) << "no copy yet";
  EXPECT_EQ(power_hal_get_vout_set(), 1300) << "always live";
  // The copy differs from the live 1250, so a result of 1245 can only have come from the copy.
  root.write("/tmp/power//vout", "1245\n");
  EXPECT_EQ(power_hal_get_vout(), 1245);
}

// Fan and temperature HAL, fans configuration and the shared runtime settings.
#include <gtest/gtest.h>
#include <syslog.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "support/fault_io.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using velkor::test::TempRoot;

namespace {
// SetUp changes the file root but not the HAL's globals, such as g_hal_fan_ops and g_fans_cfg. A
// test therefore has to run fan_hal_init for its own platform and set the configuration fields it
// relies on.
class Fans : public ::testing::Test {
 protected:
  void SetUp() override { root.activate(); }
  TempRoot root;
};

// Replaces the speed curve of fan 0. Nodes are given in ascending duty, and nothing checks their
// number against the size of speed_node. An empty list leaves a fan without a curve.
void curve(std::initializer_list<fan_speed_node> nodes) {
  fan& f = g_fans_cfg.fans[0];
  f.speed_node_count = 0;
  for (auto n : nodes) f.speed_node[f.speed_node_count++] = n;
}
}  // namespace

TEST_F(Fans, FpgaRegisterWords) {
  // The file has to be as long as the mapping of 0x3000 bytes: touching a mapped page beyond the
  // end of a file raises SIGBUS.
  root.write("/dev/mem", std::string(0x3000, '\0'));
  ASSERT_EQ(fan_hal_init(ZYNQ), 0);
  ASSERT_NE(g_fpga_fan_speed_pwm_base_addr, nullptr);
  EXPECT_EQ(g_fpga_fan_speed_pwm_base_addr[1], 0x096003E8u);
  // The pointer counts 32-bit words, so index 0x400 is byte offset 0x1000.
  EXPECT_EQ(g_fpga_fan_speed_pwm_base_addr[0x400 + 0], 0xFFFFFFFFu) << "channel 1 at full speed";
  // The upper half stays 0x03C0 (960) while the lower half shrinks as the percentage grows: 480 at
  // 50, and 10 at 99, where one percent of 960 is 9.6. The ends have words of their own, and a
  // value outside 0 to 100 gives the full-speed word.
  struct { int percent; uint32_t word; } cases[] = {
      {0, 0}, {50, 0x03C001E0}, {99, 0x03C0000A}, {100, 0xFFFFFFFF}, {140, 0xFFFFFFFF}, {-5, 0xFFFFFFFF}};
  for (auto c : cases) {
    // A marker value exposes a call that writes nothing. Without it 140 would pass on the word
    // left by 100.
    g_fpga_fan_speed_pwm_base_addr[0] = 0x12345678;
    EXPECT_EQ(fan_hal_set_speed_percent(c.percent), 0);
    EXPECT_EQ(g_fpga_fan_speed_pwm_base_addr[0], c.word) << c.percent;
  }
  // This driver reports no duty, even right after one was set.
  EXPECT_EQ(fan_hal_get_speed_percent(), -1);
  g_fpga_fan_speed_pwm_base_addr[0x400 + 2] = 123;
  EXPECT_EQ(fan_hal_get_raw_speed(1), 123);
  // The mapped file shows what was written.
  munmap(const_cast<uint32_t*>(g_fpga_fan_speed_pwm_base_addr), 0x3000);
  // The address is invalid after munmap, so the pointer must be cleared before the next set call,
  // which tests it for null.
  g_fpga_fan_speed_pwm_base_addr = nullptr;
  EXPECT_EQ(fan_hal_set_speed_percent(10), 0) << "unmapped: nothing written, no crash";
  // Later tests must not find this driver still installed.
  g_hal_fan_ops = nullptr;
}

TEST_F(Fans, SysfsDriverSkipsUnchangedDuty) {
  root.write("/sys/class/fanspeed/start", "");
  root.write("/sys/class/fanspeed/pwm_duty", "60\n");
  ASSERT_EQ(fan_hal_init(ALLWINNER_H6), 0);
  EXPECT_EQ(root.read("/sys/class/fanspeed/start"), "1\n");
  // Puts the duty back to 60, whatever init left in the file.
  root.write("/sys/class/fanspeed/pwm_duty", "60\n");
  {
    // The limit of 1000 is never reached, so no write fails and the object serves purely as a
    // counter.
    velkor::test::FailNth count(1000, velkor::test::FAULT_WRITE);
    EXPECT_EQ(fan_hal_set_speed_percent(60), 0);
    EXPECT_EQ(count.calls(), 0) << "nothing written";
  }
  // A real change returns the bytes written, 3 for "70\n", whereas the skipped write above
  // returned 0.
  EXPECT_EQ(fan_hal_set_speed_percent(70), 3);
  EXPECT_EQ(root.read("/sys/class/fanspeed/pwm_duty"), "70\n");
  g_fans_cfg.fans[1].speed_vs_freq_times = 60;
  root.write("/sys/class/fanspeed/fan1speed", "80\n");
  // The file value times speed_vs_freq_times: 80 * 60 = 4800.
  EXPECT_EQ(fan_hal_get_runtime_speed(1), 4800);
  EXPECT_EQ(fan_hal_get_runtime_speed(0), -1) << "no fan0speed file";
  // The unreadable fan 0 does not spoil the maximum, which comes from fan 1.
  EXPECT_EQ(fan_hal_get_max_speed(), 4800);
}

TEST_F(Fans, TheoreticalSpeedRoundsTheIncrementUp) {
  root.write("/sys/class/fanspeed/start", "");
  ASSERT_EQ(fan_hal_init(ALLWINNER_H3), 0);
  curve({{10, 2000}, {50, 4000}, {100, 6000}});
  // Below the first node its speed holds, so 5 gives 2000. Between nodes the speed is
  // interpolated: 30 gives 2000 + 20 * 50 = 3000, 51 gives 4000 + 1 * 40 = 4040 and 99 gives 4000
  // + 49 * 40 = 5960.
  struct { int duty, speed; } cases[] = {{5, 2000}, {10, 2000}, {30, 3000}, {51, 4040}, {99, 5960}, {100, 6000}};
  for (auto c : cases) {
    root.write("/sys/class/fanspeed/pwm_duty", std::to_string(c.duty) + "\n");
    EXPECT_EQ(fan_hal_theoretical_speed(0), c.speed) << c.duty;
  }
  curve({{0, 1000}, {10, 1252}});  // increment 25.2 per percent
  root.write("/sys/class/fanspeed/pwm_duty", "1\n");
  // 1000 + 25.2 is 1025.2, which goes up to 1026; cutting off the fraction would give 1025.
  EXPECT_EQ(fan_hal_theoretical_speed(0), 1026);
  curve({{0, 1000}, {10, 1250}});  // exactly 25.0
  // The duty file still says 1. A whole increment must not be raised by another unit.
  EXPECT_EQ(fan_hal_theoretical_speed(0), 1025);
  curve({});
  EXPECT_EQ(fan_hal_theoretical_speed(0), 0) << "no curve";
}

TEST_F(Fans, FanPowerTable) {
  root.write("/sys/class/fanspeed/start", "");
  ASSERT_EQ(fan_hal_init(ALLWINNER_H6), 0);
  // A factor of 1 makes the number in the speed file the rpm itself.
  g_fans_cfg.fans[0].speed_vs_freq_times = 1;
  g_fans_cfg.fans[1].speed_vs_freq_times = 1;
  // Above the top of the table the last value holds: 9000 rpm gives the same 67 W as 7260.
  struct { int rpm; int watts; } cases[] = {{3210, 5}, {3690, 7}, {7260, 67}, {9000, 67}, {0, 0}};
  for (auto c : cases) {
    root.write("/sys/class/fanspeed/fan0speed", std::to_string(c.rpm) + "\n");
    // Without its file fan 1 adds nothing, so the sum is the power of fan 0 alone.
    velkor::test::remove_tree(root.path("/sys/class/fanspeed/fan1speed"));
    EXPECT_EQ(fan_hal_get_all_power(), c.watts) << c.rpm;
  }
  velkor::test::remove_tree(root.path("/sys/class/fanspeed/fan0speed"));
  EXPECT_EQ(fan_hal_get_all_power(), 0) << "both unreadable";
}

TEST_F(Fans, TemperatureFilter) {
  auto read = [&](int idx, int milli, double& t) {
    root.write("/sys/class/hwmon/hwmon" + std::to_string(idx) + "/temp1_input", std::to_string(milli) + "\n");
    return temp_hal_get_temp(idx, &t);
  };
  double t = 0;
  EXPECT_EQ(read(5, 50000, t), 0);
  EXPECT_EQ(read(5, 52500, t), 0);
  // A jump of 3.5 degrees from 52.5 is refused, where 2.5 was accepted before. The call returns -1
  // but still stores a value, the previous one moved half a degree towards the reading: 53.0. The
  // next reading is compared with that.
  EXPECT_EQ(read(5, 56000, t), -1);
  EXPECT_DOUBLE_EQ(t, 53.0);
  EXPECT_EQ(read(5, 55000, t), 0);
  // Sensors keep separate histories: 60 is accepted here although sensor 5 last read 55.
  EXPECT_EQ(read(6, 60000, t), 0);
  EXPECT_EQ(read(6, 50000, t), -1);
  // The half-degree step works downwards too: 60 - 0.5.
  EXPECT_DOUBLE_EQ(t, 59.5);
  t = 1.5;
  // Unlike a refused jump, a failed read leaves the output variable alone.
  EXPECT_EQ(temp_hal_get_temp(7, &t), -1) << "missing sensor";
  EXPECT_DOUBLE_EQ(t, 1.5);
}

TEST_F(Fans, FansConfigNodesAndFailures) {
  auto write = [&](const std::string& fan0_nodes, const std::string& count = "1") {
    root.write("/etc/config/fans", "config fans 'common'\n\toption count '" + count +
                                       "'\n\nconfig fans 'fan0'\n" + fan0_nodes +
                                       "\toption speed_vs_freq_times '60'\n");
  };
  // Comma, colon and hyphen are all accepted between duty and speed.
  write("\tlist speed_node '40,3500'\n\tlist speed_node '60:5000'\n\tlist speed_node '80-6500'\n");
  ASSERT_EQ(load_fans_cfg(), 0);
  EXPECT_EQ(g_fans_cfg.fans[0].speed_node_count, 3);
  EXPECT_EQ(g_fans_cfg.fans[0].speed_node[1].pwm_duty, 60);
  EXPECT_EQ(g_fans_cfg.fans[0].speed_node[1].speed, 5000);
  EXPECT_EQ(g_fans_cfg.fans[0].speed_vs_freq_times, 60);
  write("\tlist speed_node '40'\n");
  EXPECT_EQ(load_fans_cfg(), -1) << "a node without speed";
  write("", "0");
  EXPECT_EQ(load_fans_cfg(), -1);
  write("", "3");
  EXPECT_EQ(load_fans_cfg(), -1) << "more fans than the record holds";
  std::string eleven;
  // The duties run from 0 to 90 and are valid by themselves, so the number of nodes is what gets
  // refused.
  for (int i = 0; i < 11; ++i) eleven += "\tlist speed_node '" + std::to_string(i * 9) + ",1000'\n";
  write(eleven);
  EXPECT_EQ(load_fans_cfg(), -1) << "more nodes than the record holds";
}

TEST_F(Fans, RuntimeSettings) {
  root.mkdir("/tmp");
  {
    velkor::test::LogCapture log;
    // The settings file does not exist yet: the getter falls back to 0 and logs the failure.
    EXPECT_DOUBLE_EQ(fan_get_protect_temp(), 0.0);
    EXPECT_TRUE(log.has(LOG_ERR, "unlock_setting fd error"));
  }
  fan_runtime_setting_init();
  EXPECT_EQ(root.read("/tmp/fan_runtime.cfg"), "[Config]");
  EXPECT_EQ(is_fan_speed_auto_adjusted(), 1) << "missing key reads -1";
  EXPECT_EQ(fan_get_detected(), 0);
  fan_set_target_temp(75);
  fan_set_adjust_temp(-10);
  // The getter returns the sum of both settings, 75 + (-10).
  EXPECT_DOUBLE_EQ(fan_get_target_temp(), 65.0);
  fan_set_protect_temp(80.26);
  // Values are stored with one decimal, so 80.26 reads back as 80.3.
  EXPECT_DOUBLE_EQ(fan_get_protect_temp(), 80.3);
  fan_set_auto_adjust_speed(0);
  EXPECT_EQ(is_fan_speed_auto_adjusted(), 0);
  fan_set_detected();
  EXPECT_EQ(fan_get_detected(), 1);
}

// Both settings live in one file, so setting one means rewriting the other as well. Without a lock
// around the whole read and write, a process could put back an old value of the other's key.
TEST_F(Fans, TwoProcessesSettingAtOnceLoseNothing) {
  root.mkdir("/tmp");
  fan_runtime_setting_init();
  constexpr int k_rounds = 400;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    if (kids[k] == 0) {
      for (int i = 1; i <= k_rounds; ++i) {
        if (k == 0) fan_set_target_temp(i);
        else fan_set_protect_temp(i);
      }
      // _exit leaves the child without running destructors or exit handlers, so it cannot clean up
      // the temporary root that the parent still uses.
      _exit(0);
    }
  }
  for (pid_t p : kids) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_DOUBLE_EQ(fan_get_target_temp(), k_rounds) << "no write of the other process lost it";
  EXPECT_DOUBLE_EQ(fan_get_protect_temp(), k_rounds);
}

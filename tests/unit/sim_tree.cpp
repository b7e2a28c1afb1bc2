// The simulator's board tree: complete, with the options of init honoured,
// its UCI files readable and its stand-ins in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/tree.h"
#include "core/uci_lite.h"
#include "support/temp_root.h"

namespace sim = velkor::sim;
using velkor::test::TempRoot;

namespace {

// Returns init_tree's message, where an empty string means success. The program path is set last
// and overrides whatever the caller put in the options.
std::string init(const TempRoot& r, sim::init_options o = {}) {
  o.program = VELKOR_BIN_DIR "/velkor-sim";
  return sim::init_tree(r.dir(), o);
}

mode_t mode_of(const std::string& p) {
  struct stat st {};
  // lstat describes a symbolic link itself, not its target. The mask drops the file type and keeps
  // the permission, setuid, setgid and sticky bits; a path that cannot be examined gives 0, which
  // fails the mode checks below.
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A missing file and a missing option give different marker strings, so a failed comparison shows
// which of the two was absent.
std::string uci_get(const TempRoot& r, const char* file, const char* sec, const char* opt) {
  auto f = sim::uci::load(r.path(file));
  return f ? f->get(sec, opt).value_or("<none>") : "<no file>";
}

}  // namespace

TEST(SimTree, HoldsEveryFileTheDaemonsUse) {
  TempRoot r;
  ASSERT_EQ(init(r), "");
  const char* paths[] = {
      "/tmp/platform", "/tmp/eeprom", "/etc/config/cgminer", "/etc/config/powers", "/etc/config/pools",
      "/etc/config/fans", "/etc/config/permissions", "/etc/config/miner_setting", "/etc/config/network",
      "/etc/config/system", "/etc/farlinkd.key", "/etc/upgrade.key", "/etc/ostrel_release", "/etc/shadow",
      "/sys/class/gpio/export", "/sys/class/gpio/unexport", "/sys/class/gpio/gpio232/value",
      "/sys/class/gpio/gpio235/direction", "/sys/class/hwmon/hwmon0/temp1_input",
      "/sys/class/hwmon/hwmon2/temp1_input", "/sys/class/hwmon/hwmon3/temp1_input",
      "/sys/class/thermal/thermal_zone0/temp", "/sys/class/fanspeed/start", "/sys/class/fanspeed/pwm_duty",
      "/sys/class/fanspeed/fan0speed", "/sys/class/fanspeed/fan1speed", "/dev/mem",
      "/sys/class/tarnix_power_supply/power/name", "/sys/class/tarnix_power_supply/power/vout",
      "/sys/class/tarnix_power_supply/power/fan_speed0", "/sys/class/tarnix_power_supply/power/temp2",
      "/sys/kernel/keepalive/enable", "/sys/kernel/tarnix/admin_privilege",
      "/sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq", "/sys/fs/pstore", "/proc/meminfo",
      "/proc/sys/vm/min_free_kbytes", "/proc/sys/kernel/core_pattern", "/dev/nandh", "/data/logs",
      "/root/.events", "/tmp/.uci", "/etc/init.d/cgminer", "/etc/init.d/dropbear", "/sbin/reboot",
      "/usr/bin/reboot-prepare", "/usr/bin/halt-miner.sh", "/usr/bin/settings-wipe",
      "/usr/bin/net-auto-reset", "/usr/bin/bench-mode-start", "/usr/bin/power-mode-ctl",
      "/usr/bin/coin-select", "/usr/bin/scp", "/sim/bin/cgminer", "/sim/bin/cgminer-api",
      "/sim/bin/chipid-scan", "/sim/bin/board-selfcheck", "/sim/bin/led-ctl", "/sim/bin/psu-report",
      "/sim/bin/miner-report", "/sim/bin/halt-miner.sh", "/sim/bin/reboot", "/sim/bin/mount",
      "/sim/bin/umount", "/sim/bin/passwd", "/sim/bin/opkg", "/sim/bin/tcpdump", "/sim/bin/ps",
      "/sim/bin/pidof", "/sim/bin/killall", "/sim/bin/ifconfig", "/sim/bin/uci", "/sim/journal",
      "/sim/state"};
  // EXPECT lets the loop go on, so one run lists each path that is missing.
  for (const char* p : paths) EXPECT_TRUE(r.exists(p)) << p;
  EXPECT_FALSE(r.exists("/usr/bin/bench-probe"));  // not in factory mode
  EXPECT_FALSE(r.exists("/etc/config/liquid_cooling"));
  EXPECT_EQ(r.read("/sys/class/gpio/gpio235/value"), "1\n");  // reset lines high: boards run
  // hwmon files hold thousandths of a degree, so 70000 is 70 degrees. stol stops at the trailing
  // newline.
  EXPECT_EQ(std::stol(r.read("/sys/class/hwmon/hwmon0/temp1_input")), 70000);
  EXPECT_EQ(r.read("/sys/kernel/keepalive/enable"), "1\n");
  EXPECT_NE(r.read("/etc/ostrel_release").find("FIRMWARE_VERSION="), std::string::npos);
  EXPECT_NE(r.read("/proc/meminfo").find("MemAvailable:"), std::string::npos);
  // The file must be as long as the FPGA register block, because a mapping that reaches past the
  // end of a file faults when it is touched.
  EXPECT_EQ(std::filesystem::file_size(r.path("/dev/mem")), static_cast<uintmax_t>(sim::k_fpga_size));
}

TEST(SimTree, KeyFilesAreTheCheckoutsWithMode0600) {
  TempRoot r;
  ASSERT_EQ(init(r), "");
  for (const char* k : {"farlinkd.key", "upgrade.key"}) {
    std::string text = r.read(std::string("/etc/") + k);
    // If the key in the source tree cannot be read, the comparison is made with "?", which cannot
    // also satisfy the length check below.
    EXPECT_EQ(text, sim::read_text(std::string(VELKOR_SOURCE_DIR) + "/dist/keys/" + k).value_or("?"));
    EXPECT_EQ(text.size(), 65u);
    EXPECT_EQ(mode_of(r.path(std::string("/etc/") + k)), 0600u);
  }
  EXPECT_EQ(mode_of(r.path("/etc/shadow")), 0600u);
  // Masking with 0111 looks at the three execute bits alone; the read and write bits are left
  // open.
  EXPECT_EQ(mode_of(r.path("/sbin/reboot")) & 0111, 0111u);
}

TEST(SimTree, ConfigurationFilesHoldWhatTheLoadersNeed) {
  TempRoot r;
  ASSERT_EQ(init(r), "");
  EXPECT_EQ(uci_get(r, "/tmp/platform", "platform", "name"), "ALLWINNER_H6");
  EXPECT_EQ(uci_get(r, "/tmp/platform", "platform", "gpio_board_plug2"), "234");
  EXPECT_EQ(uci_get(r, "/tmp/eeprom", "common", "bin_type"), "1");
  // Boards are counted from 0, so eeprom2 is the third board of the default tree. With one board,
  // OptionsShapeTheBoard finds that eeprom1 is already absent.
  EXPECT_EQ(uci_get(r, "/tmp/eeprom", "eeprom2", "chip_num"), "108");
  EXPECT_EQ(uci_get(r, "/etc/config/cgminer", "default", "chip_num"), "108");
  EXPECT_EQ(uci_get(r, "/etc/config/cgminer", "default", "chip_column_num"), "4");
  EXPECT_EQ(uci_get(r, "/etc/config/powers", "common", "board_temp_target"), "70");
  EXPECT_EQ(uci_get(r, "/etc/config/powers", "power1", "name"), "UNIT20:UNIT21");
  EXPECT_EQ(uci_get(r, "/etc/config/pools", "default", "pool1user"), "velkor.rig1");
  EXPECT_EQ(uci_get(r, "/etc/config/fans", "common", "count"), "2");
  EXPECT_EQ(uci_get(r, "/etc/config/miner_setting", "web", "pools_switch"), "0");
  // The four accounts, each with its level and the MD5 digest of its name.
  EXPECT_EQ(uci_get(r, "/etc/config/permissions", "default", "super_perm"), "255");
  EXPECT_EQ(uci_get(r, "/etc/config/permissions", "default", "user3_perm"), "0");
  EXPECT_EQ(uci_get(r, "/etc/config/permissions", "default", "super_pwd"), "1B3231655CEBB7A1F783EDDF27D254CA");
  auto fans = sim::uci::load(r.path("/etc/config/fans"));
  ASSERT_TRUE(fans);
  const auto* node = fans->find("fan1")->find("speed_node");
  // Fatal, because the next lines dereference the pointer.
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->values.size(), 10u);
  // The list keeps file order, so back() is the tenth node, the pair for full duty.
  EXPECT_EQ(node->values.back(), "100,6000");
  std::string shadow = r.read("/etc/shadow");
  // The leading newline ties the match to the start of a line, so a longer account name ending in
  // admin does not count. $6$ is the crypt prefix for SHA-512.
  EXPECT_NE(shadow.find("\nadmin:$6$"), std::string::npos);
}

TEST(SimTree, OptionsShapeTheBoard) {
  TempRoot r;
  // Several options are moved off their defaults together, which also shows that they can be
  // combined in one tree.
  sim::init_options o;
  o.platform = "ZYNQ";
  o.boards = 1;
  o.psu = "eeprom";
  o.liquid = true;
  o.powers_ini = true;
  o.factory = true;
  ASSERT_EQ(init(r, o), "");
  EXPECT_EQ(uci_get(r, "/tmp/platform", "platform", "name"), "ZYNQ");
  EXPECT_EQ(r.read("/sys/class/gpio/gpio947/value"), "0\n");  // slot 0 plugged (active low)
  // Slot 1 has no board when boards is 1, and the active-low plug line then reads high. The sensor
  // of that slot is absent for the same reason.
  EXPECT_EQ(r.read("/sys/class/gpio/gpio948/value"), "1\n");
  EXPECT_FALSE(r.exists("/sys/class/hwmon/hwmon1/temp1_input"));
  EXPECT_TRUE(r.exists("/etc/config/liquid_cooling"));
  EXPECT_TRUE(r.exists("/usr/bin/bench-probe"));
  // With the EEPROM supply the power driver's sysfs files are left out, and the supply is found as
  // a ROM on the I2C bus instead.
  EXPECT_FALSE(r.exists("/sys/class/tarnix_power_supply/power/name"));
  std::string rom = r.read("/sys/bus/i2c/devices/1-0028/eeprom");
  // Fatal, because the checks below index byte 0 and take bytes 4 to 6.
  ASSERT_GE(rom.size(), 7u);
  EXPECT_EQ(static_cast<unsigned char>(rom[0]), 100);  // voltage code
  // The explicit length of 3 is needed because the literal starts with a NUL; without it the
  // expected string would be empty.
  EXPECT_EQ(rom.substr(4, 3), std::string("\x00\x01\x07", 3));  // version 0x107
  // rfind with position 0 can match only at the start, so this asks whether the file begins with
  // the INI header.
  EXPECT_EQ(r.read("/etc/config/powers").rfind("[common]", 0), 0u);
  EXPECT_EQ(uci_get(r, "/tmp/eeprom", "eeprom1", "chip_num"), "<none>");
}

TEST(SimTree, RefusesBadOptions) {
  TempRoot r;
  sim::init_options o;
  o.platform = "RASPBERRY";
  EXPECT_NE(init(r, o).find("unknown platform"), std::string::npos);
  // Resetting to the defaults before each case leaves one bad option at a time, so a refusal
  // cannot be caused by the previous case.
  o = {};
  o.boards = 4;
  EXPECT_NE(init(r, o), "");
  o = {};
  o.psu = "solar";
  EXPECT_NE(init(r, o), "");
  o = {};
  o.keys_dir = r.path("/no-keys");
  EXPECT_NE(init(r, o).find("key file"), std::string::npos);
}

TEST(SimUci, ReadsQuotesListsAndCommentsAsTheFormatSays) {
  auto f = sim::uci::parse(
      "package p\nconfig a 'x'\n\toption q \"a\\\"b\"\n\toption w pass#word\n"
      "\tlist l 'one'\n\tlist l two\n\toption o first\n\toption o second\nconfig b\n\toption e ''\n");
  // The package line adds no section, so the two config lines give exactly two.
  ASSERT_EQ(f.sections.size(), 2u);
  EXPECT_EQ(f.get("x", "q").value_or(""), "a\"b");
  // Outside quotes a # starts a comment even in the middle of a word, so pass#word is cut to pass.
  EXPECT_EQ(f.get("x", "w").value_or(""), "pass");
  EXPECT_EQ(f.sections[0].find("l")->values.size(), 2u);
  // A repeated option replaces the earlier value, while repeated list lines add up, as l shows
  // with its two items.
  EXPECT_EQ(f.get("x", "o").value_or(""), "second");
  // The second section has no name to look up, so it is reached by its position.
  EXPECT_EQ(f.sections[1].find("e"), nullptr);  // an empty value creates nothing
  EXPECT_TRUE(sim::uci::parse("option before section\n").sections.empty());
  EXPECT_TRUE(sim::uci::parse("config a 'x\n").sections.empty());  // unterminated quote
}

// The text of every configuration file of a fresh board tree: UCI files in
// the form `uci commit` writes, the INI form of the power configuration, the
// release and shadow files and the /proc stand-ins.
#include "core/tree_configs.h"

#include <crypt.h>
#include <openssl/evp.h>

#include <cstdio>

#include "core/nominal.h"
#include "core/uci_lite.h"

namespace velkor::sim {

// Produces the text of the configuration files as strings and leaves writing them to the caller.
// The UCI files are built by opening a section on a uci::writer and chaining options onto it, so
// an option belongs to the section opened last. Release, shadow, memory and INI texts are put
// together by hand. Figures shared with other parts of the simulator come from nominal, and two
// hash helpers serve the account files.
std::string md5_upper_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // EVP_Digest() sets len to 16 for MD5, which makes 32 hex digits; on failure the result is an
  // empty string.
  if (!EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr)) return {};
  std::string out;
  // Two digits and the terminating NUL; %02X keeps the leading zero, so byte 0x0A becomes "0A".
  char hex[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", md[i]);
    out += hex;
  }
  return out;
}

// Hashes with a fresh salt on every call, so the same password gives a different string each time.
// Callers cannot compare two results; a check has to run crypt again with the stored hash as its
// setting.
std::string sha512_crypt(std::string_view password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // The null pointer with length 0 lets the library draw its own random bytes, and count 0 picks
  // the default cost of the method.
  if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt)) return {};
  // Zeroed because crypt_r() requires a cleared structure before its first use.
  crypt_data data{};
  // The copy supplies the terminating NUL, which a string_view need not have. The result may point
  // into data, so it is copied into a string before returning.
  const char* h = crypt_r(std::string(password).c_str(), salt, &data);
  // Failure shows as a null pointer or as a string that begins with '*', depending on the library;
  // both become an empty string.
  return h && h[0] != '*' ? std::string(h) : std::string();
}

// Publishes the pin numbers under the option names of /tmp/platform. They must come from the map
// that write_gpio() uses, or the file would name lines that the GPIO directory does not have.
std::string platform_text(std::string_view name, const gpio_map& g) {
  uci::writer w;
  w.section("platform", "platform").option("name", name).option("version", "V1.0")
      .option("gpio_led_red", g.led_red).option("gpio_led_green", g.led_green)
      .option("gpio_key_ip", g.key_ip).option("gpio_key_reset", g.key_reset);
  for (int s = 0; s < 3; ++s) {
    // The slot number ends the option name: on ALLWINNER_H6 slot 0 yields gpio_board_plug0 with
    // 232 and gpio_board_reset0 with 235.
    std::string n = std::to_string(s);
    w.option("gpio_board_plug" + n, g.plug[s]).option("gpio_board_reset" + n, g.reset[s])
        .option("gpio_board_reset_detect" + n, g.reset_detect[s]);
  }
  return w.text();
}

// Writes the common section plus one section per plugged board. Two boards give eeprom0 and
// eeprom1 with pcb_data PCB20A1000 and PCB20A1001; with 0 boards just the common section is left.
std::string eeprom_text(int boards) {
  uci::writer w;
  w.section("eeprom", "common").option("bin_type", 1).option("leak_current", "C");
  for (int s = 0; s < boards; ++s) {
    w.section("eeprom", "eeprom" + std::to_string(s)).option("bin_version", 1).option("bin_type", 1)
        .option("leak_current", "C").option("pcb_data", "PCB20A" + std::to_string(1000 + s))
        .option("miner_type", "VK1").option("pcb_version", "V1.3").option("chip_num", nominal::chips)
        .option("time_stamp", "20261201").option("chip_data", "C20A-" + std::to_string(s))
        .option("factory_test", 63).option("cal_power", 1100);
  }
  return w.text();
}

// board_num is raised to at least 1, so a tree made with 0 boards still says 1 here, while its
// plug lines and eeprom sections show none.
std::string cgminer_text(int boards, bool liquid) {
  uci::writer w;
  w.section("cgminer", "default").option("miner_type", "VK1").option("chip_id", "0x1920")
      .option("asicboost", 1).option("osc_freq", 25).option("chip_test_start_freq", 600)
      .option("api_allow", "W:127.0.0.1").option("api_listen", 1).option("api_network", 0)
      .option("baud_rate", 3000000).option("board_num", boards < 1 ? 1 : boards)
      .option("chip_num", nominal::chips).option("chip_column_num", 4).option("work_interval", 20)
      .option("temp_chips", 4).option("temp_sensors_per_chip", 2)
      .option("upfreq_pass_cores_percent", 95).option("upfreq_pass_chips_percent", 98)
      .option("cool_temp", 35).option("pre_heat_temp", 30).option("pre_heat_end_freq", 500)
      .option("pre_heat_timeout", 600);
  // Liquid cooling is told by /etc/config/liquid_cooling alone (the option
  // absent); an air-cooled machine says 0.
  if (!liquid) w.option("liquid_cooling", 0);
  return w.text();
}

// One section per group of supplies, whose names are joined by colons. In power2 a larger code
// means a lower voltage, so the order of the numbers turns round: voltage_min is the largest at
// 160, and voltage_boot_high at 96 lies below voltage_boot at 100.
std::string powers_uci_text() {
  uci::writer w;
  w.section("powers", "common").option("low_power_mode", 0).option("chip_temp_target", 85)
      .option("chip_temp_protect", 95).option("board_temp_target", nominal::board_temp_target)
      .option("board_temp_protect", nominal::board_temp_protect);
  w.section("power", "power0").option("name", "UNIT10:UNIT11").option("power_max", 2600)
      .option("voltage_boot", 1400).option("voltage_boot_high", 1420).option("voltage_upfreq_step1", 1400)
      .option("freq_target_bin1", 520).option("voltage_target_bin1", 1380)
      .option("voltage_target_bin2", 1400).option("voltage_lowpower_bin1", 1300)
      .option("voltage_lowpower_bin2", 1320);
  w.section("power", "power1").option("name", "UNIT20:UNIT21").option("power_max", 3500)
      .option("power_max_UNIT21", 3600).option("current_max", 260).option("voltage_min", 1200)
      .option("voltage_boot", 1420).option("voltage_boot_high", 1440).option("voltage_upfreq_step1", 1420)
      .option("freq_target_bin1", nominal::freq_mhz).option("freq_target_bin2", 580)
      .option("voltage_target_bin1", 1400).option("voltage_target_bin2", 1420)
      .option("voltage_target_bin3", 1440).option("voltage_lowpower_bin1", 1320)
      .option("voltage_lowpower_bin2", 1340);
  // The EEPROM-described supplies: 8-bit voltage codes, 0 the highest.
  w.section("power", "power2").option("name", "UNIT1:UNIT2:UNIT3:UNIT5:UNIT5V2")
      .option("voltage_min", 160).option("voltage_boot", 100).option("voltage_boot_high", 96)
      .option("voltage_upfreq_step1", 100).option("freq_target_bin1", nominal::freq_mhz)
      .option("voltage_target_bin1", 104).option("voltage_target_bin2", 96)
      .option("voltage_lowpower_bin1", 120).option("voltage_lowpower_bin2", 112);
  return w.text();
}

// Pure literal text: a change to nominal::freq_mhz or nominal::board_temp_protect reaches the UCI
// form but has to be made here by hand. Each config line names the section that holds the bins of
// that supply, so config_unit20 and config_eeprom must be spelled alike in both places.
std::string powers_ini_text() {
  return "[common]\n"
         "low_power_mode = 0\n"
         "chip_temp_protect = 95\n"
         "board_temp_protect = 85\n"
         "use_chip_temp = 0\n"
         "\n"
         "[power_UNIT20]\n"
         "power_max = 3500\n"
         "power_limit = 3400\n"
         "current_max = 260\n"
         "current_limit = 255\n"
         "voltage_min = 1200\n"
         "voltage_boot = 1420\n"
         "voltage_boot_high = 1440\n"
         "voltage_upfreq_step1 = 1420\n"
         "config = config_unit20\n"
         "\n"
         "[power_UNIT5]\n"
         "voltage_min = 160\n"
         "voltage_boot = 100\n"
         "voltage_boot_high = 96\n"
         "voltage_upfreq_step1 = 100\n"
         "config = config_eeprom\n"
         "\n"
         "[config_unit20]\n"
         "bin1 = 600 1400 1420 85 70 90 3000\n"
         "bin1v1_C = 600 1410 1420 85 70 92 3000\n"
         "bin2 = 580 1420 1440 85 70 90 3000\n"
         "lp_bin1 = 520 1320 1340 85 70 90 2600\n"
         "\n"
         "[config_eeprom]\n"
         "bin1 = 600 100 96 85 70 90 3000\n"
         "lp_bin1 = 520 120 112 85 70 90 2600\n";
}

std::string pools_text() {
  uci::writer w;
  // All pools share one section and differ by the number in the option name, which starts at 1,
  // unlike slots and fans, which start at 0.
  w.section("pools", "default")
      .option("pool1url", "stratum+tcp://pool-a.example.net:3333").option("pool1user", "velkor.rig1")
      .option("pool1pw", "x")
      .option("pool2url", "stratum+tcp://pool-b.example.net:3333").option("pool2user", "velkor.rig1")
      .option("pool2pw", "x")
      .option("pool3url", "stratum+tcp://pool-c.example.net:443").option("pool3user", "velkor.rig1")
      .option("pool3pw", "x")
      .option("coin_type", "BTC");
  return w.text();
}

std::string fans_text() {
  uci::writer w;
  w.section("fans", "common").option("count", 2);
  for (int f = 0; f < 2; ++f) {
    w.section("fan", "fan" + std::to_string(f));
    // Both fans get the same curve, one list entry per node in table order; a node with duty 50
    // and 3000 rpm becomes "50,3000".
    for (const auto& n : nominal::fan_curve)
      w.list("speed_node", std::to_string(n.duty) + "," + std::to_string(n.rpm));
    w.option("speed_vs_freq_times", nominal::speed_vs_freq_times);
  }
  return w.text();
}

// The four accounts; each password is the account name until changed.
std::string permissions_text() {
  // key forms the option names and display is the name shown to people; they differ for the last
  // three accounts.
  static const struct {
    const char* key;
    const char* display;
    int level;
  } accounts[] = {{"super", "super", 255}, {"user1", "admin", 2}, {"user2", "operator", 1},
                  {"user3", "guest", 0}};
  uci::writer w;
  w.section("permissions", "default");
  for (const auto& a : accounts) {
    std::string k = a.key;
    // The hash covers key, not display: for user1 the name option says admin, while the password
    // option holds the MD5 of "user1".
    w.option(k + "_name", a.display).option(k + "_perm", a.level).option(k + "_pwd", md5_upper_hex(a.key));
  }
  return w.text();
}

std::string miner_setting_text() {
  uci::writer w;
  w.section("miner_setting", "web").option("pools_switch", 0);
  return w.text();
}

std::string network_text() {
  uci::writer w;
  w.section("interface", "loopback").option("ifname", "lo").option("proto", "static")
      .option("ipaddr", "127.0.0.1").option("netmask", "255.0.0.0");
  w.section("interface", "lan").option("ifname", "eth0").option("proto", "dhcp");
  return w.text();
}

std::string system_text() {
  uci::writer w;
  // Opened without a name, which UCI calls an anonymous section; the other sections in these files
  // are named.
  w.section("system").option("hostname", "velkor-sim").option("timezone", "UTC")
      .option("zonename", "UTC");
  return w.text();
}

std::string ostrel_text() {
  return "OSTREL_NAME=velkor\n"
         "FIRMWARE_VERSION=20261220.0-sim\n"
         "BUILD_DATE=2026-12-20\n";
}

// The '*' for root and nobody matches no password, so admin is the one account with a usable hash.
// Its salt is new on each call, so two fresh trees differ in this file.
std::string shadow_text() {
  return "root:*:20442:0:99999:7:::\n"
         "admin:" + sha512_crypt("admin") + ":20442:0:99999:7:::\n"
         "nobody:*:0:0:99999:7:::\n";
}

std::string meminfo_text(long available_kb) {
  char buf[512];
  // MemFree is set to eight tenths of MemAvailable; multiplying before dividing keeps the integer
  // result close, so 100004 gives 80003. The widths are minimums, so larger numbers widen a line
  // instead of being cut.
  std::snprintf(buf, sizeof buf,
                "MemTotal:       %8ld kB\nMemFree:        %8ld kB\nMemAvailable:   %8ld kB\n"
                "Buffers:           12288 kB\nCached:           190112 kB\nSwapCached:            0 kB\n"
                "SwapTotal:             0 kB\nSwapFree:              0 kB\n",
                nominal::mem_total_kb, available_kb * 8 / 10, available_kb);
  return buf;
}

}  // namespace velkor::sim

// Writes a complete board tree: configuration, the files of the kernel
// interfaces with plausible first values, the key files and the stand-in
// programs (small scripts that run the simulator binary as the stand-in).
#include "core/tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/model.h"
#include "core/nominal.h"
#include "core/standins.h"
#include "core/tree_configs.h"

#ifndef VELKOR_SOURCE_DIR
// Used when the build does not set the macro. The default key directory is then ./dist/keys,
// relative to the working directory of the process.
#define VELKOR_SOURCE_DIR "."
#endif

namespace velkor::sim {

namespace {

// Builds a board tree in one pass. init_tree() checks the options, creates and resolves the
// directory, then hands one tree_writer to a series of write functions, which take their pin
// numbers from the entry of this table that fits the platform. The writer remembers the first
// failure and skips later writes, so the error is looked at once, before install_standins() runs.
// board maps the absolute board paths to places below the resolved directory.
const struct {
  const char* name;
  // Filled by position: the two LEDs, the two keys, then the plug, reset and reset-detect triples.
  // Reordering the fields of gpio_map would reassign pins without a compile error. For
  // ALLWINNER_H6, slot 1 has plug 233, reset 236 and reset-detect 239.
  gpio_map g;
} k_platforms[] = {
    {"ALLWINNER_H6", {228, 229, 230, 231, {232, 233, 234}, {235, 236, 237}, {238, 239, 240}}},
    {"ALLWINNER_H3", {20, 21, 6, 7, {8, 9, 10}, {11, 12, 13}, {14, 15, 16}}},
    {"ZYNQ", {943, 944, 945, 946, {947, 948, 949}, {950, 951, 952}, {953, 954, 955}}},
};

// Collects the first failure so that init_tree reads as a list of files.
struct tree_writer {
  // A reference, so the board must outlive the writer; init_tree() declares the board first.
  const board& b;
  // Empty means no failure so far. Once set it is kept, so the message names the first failure and
  // not one that followed from it.
  std::string error;
  void file(std::string_view path, std::string_view text, mode_t mode = 0644) {
    if (error.empty() && !write_text(b.at(path), text, mode)) error = "cannot write " + b.at(path);
  }
  void dir(std::string_view path, mode_t mode = 0755) {
    if (error.empty() && !make_dirs(b.at(path), mode)) error = "cannot create " + b.at(path);
  }
  // symlink() fails when the name already exists, hence the unlink before it. The target is stored
  // as given, not mapped through at(): the tree's /dev/null points to the host's /dev/null.
  void link(std::string_view path, const char* target) {
    (void)::unlink(b.at(path).c_str());  // replaced if present
    if (error.empty() && ::symlink(target, b.at(path).c_str()) != 0) error = "cannot link " + b.at(path);
  }
};

void write_gpio(tree_writer& w, const gpio_map& g, int boards) {
  w.dir(k_gpio_dir);
  w.file(std::string(k_gpio_dir) + "/export", "");
  w.file(std::string(k_gpio_dir) + "/unexport", "");
  // Writes the two files of one GPIO: line(232, "in", 0) puts "in" into gpio232/direction and "0"
  // into gpio232/value.
  auto line = [&](int n, const char* dir, int value) {
    std::string p = std::string(k_gpio_dir) + "/gpio" + std::to_string(n);
    w.file(p + "/direction", std::string(dir) + "\n");
    w.file(p + "/value", std::to_string(value) + "\n");
  };
  // Exported by the firmware's start-up: plug lines are active-low inputs,
  // reset lines outputs held high (boards running).
  line(g.led_red, "out", 0);
  line(g.led_green, "out", 0);
  line(g.key_ip, "in", 1);
  line(g.key_reset, "in", 1);
  for (int s = 0; s < 3; ++s) {
    // With two boards, slots 0 and 1 read 0 (plugged) and slot 2 reads 1 (empty).
    line(g.plug[s], "in", s < boards ? 0 : 1);
    line(g.reset[s], "out", 1);
    line(g.reset_detect[s], "in", 1);
  }
}

// Writes the files of the chosen supply kind. For "none" neither branch applies and the tree gets
// no supply files at all.
void write_psu(tree_writer& w, const std::string& psu) {
  if (psu == "common") {
    const std::string d = k_psu_dir;
    const struct {
      const char* attr;
      std::string value;
    } attrs[] = {{"version", "131333"}, {"name", nominal::supply_name}, {"enable", "1"},
                 {"vout", std::to_string(nominal::vout)}, {"vout_set", std::to_string(nominal::vout)},
                 {"iout", "234"}, {"errors", "0"}, {"status", "0"}, {"common_errors", "0"},
                 {"common_status", "0"}, {"sw_version", "2.1.5"}, {"hw_version", "HW1.0"},
                 {"serial_no", "GP20A2312000117"}, {"vender", std::to_string(nominal::supply_vender)},
                 {"fan_speed0", "5200"}, {"temp0", "48"}, {"temp1", "52"}, {"temp2", "45"},
                 {"upgrade", ""}};
    // An empty value gives a file of zero bytes, without the newline that the other attributes end
    // in.
    for (const auto& a : attrs) w.file(d + "/" + a.attr, a.value + (a.value.empty() ? "" : "\n"));
  } else if (psu == "eeprom") {
    // A string of fixed length, so that the zero bytes are part of the file contents.
    std::string rom(256, '\0');
    rom[0] = static_cast<char>(nominal::eeprom_code);
    // The version goes in as three bytes, highest first: 0x010203 would become 01 02 03 at offsets
    // 4 to 6.
    rom[4] = static_cast<char>((nominal::eeprom_version >> 16) & 0xFF);
    rom[5] = static_cast<char>((nominal::eeprom_version >> 8) & 0xFF);
    rom[6] = static_cast<char>(nominal::eeprom_version & 0xFF);
    w.file(k_eeprom_psu, rom);
  }
}

void write_sensors_and_fans(tree_writer& w, int boards) {
  // Degrees become whole millidegrees, so 45.5 is written as 45500. Boards take hwmon0 to hwmon2
  // at most, which leaves hwmon3 free for the ambient sensor.
  for (int s = 0; s < boards; ++s)
    w.file("/sys/class/hwmon/hwmon" + std::to_string(s) + "/temp1_input",
           std::to_string(static_cast<int>(nominal::board_c * 1000)) + "\n");
  w.file("/sys/class/hwmon/hwmon3/temp1_input",
         std::to_string(static_cast<int>(nominal::ambient_c * 1000)) + "\n");
  w.file("/sys/class/thermal/thermal_zone0/temp", "48\n");
  int rpm = 4000;
  // The speed files hold rpm divided by speed_vs_freq_times. fans_text() puts the same factor into
  // /etc/config/fans, so a reader can multiply its way back to rpm.
  std::string raw = std::to_string(rpm / nominal::speed_vs_freq_times) + "\n";
  w.file(std::string(k_fan_dir) + "/start", "1\n");
  w.file(std::string(k_fan_dir) + "/pwm_duty", std::to_string(nominal::duty) + "\n");
  w.file(std::string(k_fan_dir) + "/fan0speed", raw);
  w.file(std::string(k_fan_dir) + "/fan1speed", raw);
  // The FPGA block of the ZYNQ board: channel n at n * 0x1000, registers
  // PWM control (+0), set-up word (+4), speed (+8).
  w.file(k_fpga_block, std::string(k_fpga_size, '\0'), 0600);
}

void write_system(tree_writer& w) {
  w.file("/sys/kernel/keepalive/enable", "1\n");
  w.file("/sys/kernel/tarnix/admin_privilege", "0\n");
  w.file("/sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq", "1488000\n");
  w.dir("/sys/fs/pstore");
  w.file("/proc/meminfo", meminfo_text(nominal::mem_available_kb));
  w.file("/proc/sys/vm/min_free_kbytes", "4096\n");
  w.file("/proc/sys/kernel/core_pattern", "core\n");
  w.file("/dev/nandh", "");
  w.link("/dev/null", "/dev/null");  // command lines that name /dev/null stay harmless
  // The counters that follow cover all three slots however many boards are plugged in: nine files,
  // such as /data/logs/.slot0_zero_HS_count.
  w.dir("/data/logs");
  // A machine that has run before: its health counters exist, all at 0.
  for (int s = 0; s < 3; ++s)
    for (const char* check : {"chip_id_error", "zero_HS", "low_HS"})
      w.file("/data/logs/.slot" + std::to_string(s) + "_" + check + "_count", "0\n");
  w.dir("/root/.events");
  w.dir("/tmp/.uci", 0700);
  w.dir("/tmp", 0770);
  w.dir("/var/run");
}

void write_configs(tree_writer& w, const init_options& o, const gpio_map& g) {
  w.file("/tmp/platform", platform_text(o.platform, g));
  w.file("/tmp/eeprom", eeprom_text(o.boards));
  w.file("/etc/config/cgminer", cgminer_text(o.boards, o.liquid));
  if (o.liquid) w.file("/etc/config/liquid_cooling", "");
  // Both forms go to the same path, so a tree holds one or the other and a reader has to tell them
  // apart by content.
  w.file("/etc/config/powers", o.powers_ini ? powers_ini_text() : powers_uci_text());
  w.file("/etc/config/pools", pools_text(), 0664);
  w.file("/etc/config/fans", fans_text());
  w.file("/etc/config/permissions", permissions_text());
  w.file("/etc/config/miner_setting", miner_setting_text());
  w.file("/etc/config/network", network_text(), 0664);
  w.file("/etc/config/system", system_text(), 0664);
  w.file("/etc/ostrel_release", ostrel_text());
  w.file("/etc/shadow", shadow_text(), 0600);
  for (const char* key : {"farlinkd.key", "upgrade.key"}) {
    auto text = read_text(o.keys_dir + "/" + key, 4096);
    if (!text) {
      // The key is read from outside the tree, not through the writer, so this failure is recorded
      // by hand, under the same rule that the first error stays.
      if (w.error.empty()) w.error = "cannot read key file " + o.keys_dir + "/" + key;
      // Skips the write below, which would dereference an empty optional.
      continue;
    }
    w.file(std::string("/etc/") + key, *text, 0600);
  }
}

// Records the choices of init where board::config() finds them again; `status` prints platform,
// boards, psu and liquid from here. The pin numbers come from the same map as the files of
// write_gpio(), so the two agree.
void write_sim_config(tree_writer& w, const init_options& o, const gpio_map& g) {
  kv_map c;
  c["platform"] = o.platform;
  c["boards"] = std::to_string(o.boards);
  c["psu"] = o.psu;
  c["liquid"] = o.liquid ? "1" : "0";
  c["program"] = o.program;
  c["gpio_led_red"] = std::to_string(g.led_red);
  c["gpio_led_green"] = std::to_string(g.led_green);
  for (int s = 0; s < 3; ++s) {
    c["gpio_plug" + std::to_string(s)] = std::to_string(g.plug[s]);
    c["gpio_reset" + std::to_string(s)] = std::to_string(g.reset[s]);
  }
  c["upfreq_seconds"] = "30";   // the mining process reports Upfreq Complete after this
  c["reboot_seconds"] = "10";   // a reboot keeps the miner down this long
  c["mac"] = nominal::mac;
  w.file(k_config, format_kv(c));
  w.file(k_state, format_kv(initial_state(o.boards, o.psu, o.liquid)));
  w.file(k_faults, "");
  w.file(k_journal, "");
}

}  // namespace

// Drops trailing slashes, so /a/b// becomes /a/b, but keeps a lone "/". at() appends paths that
// begin with a slash, and inside() expects dir_ to end right before one.
board::board(std::string dir) : dir_(std::move(dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::string board::inside(std::string_view path) const {
  // Empty and relative paths come back unchanged.
  if (path.empty() || path.front() != '/') return std::string(path);
  // The prefix must end at a slash or at the end of the path. With dir_ /x/t, /x/t/tmp stays as it
  // is, while /x/tree merely shares letters and becomes /x/t/x/tree.
  if (path.starts_with(dir_) && (path.size() == dir_.size() || path[dir_.size()] == '/'))
    return std::string(path);
  return dir_ + std::string(path);
}

// Reads the file anew on every call; a missing file gives an empty map, so callers see their own
// defaults.
kv_map board::config() const { return read_kv(at(k_config)).value_or(kv_map{}); }

// Matches the exact, case-sensitive name. The pointer leads into the constant table, so it stays
// valid and must not be freed; an unknown name gives nullptr.
const gpio_map* platform_gpios(std::string_view platform) {
  for (const auto& p : k_platforms)
    if (platform == p.name) return &p.g;
  return nullptr;
}

std::string init_tree(const std::string& dir, const init_options& opt) {
  // A copy, because the default key directory is filled in below.
  init_options o = opt;
  if (o.keys_dir.empty()) o.keys_dir = std::string(VELKOR_SOURCE_DIR) + "/dist/keys";
  const gpio_map* g = platform_gpios(o.platform);
  if (!g) return "unknown platform " + o.platform + " (ALLWINNER_H6, ALLWINNER_H3 or ZYNQ)";
  // Three is the size of the slot arrays in gpio_map, and the slot loops rely on it.
  if (o.boards < 0 || o.boards > 3) return "--boards takes 0 to 3";
  if (o.psu != "common" && o.psu != "eeprom" && o.psu != "none") return "--psu takes common, eeprom or none";
  if (o.program.empty()) return "the simulator's own path is unknown";
  // Must come before realpath(), which resolves only paths that exist.
  if (!make_dirs(dir)) return "cannot create " + dir;
  char real[4096];
  if (!::realpath(dir.c_str(), real)) return "cannot resolve " + dir;
  board b(real);
  tree_writer w{b, {}};
  w.dir(k_sim_dir);
  write_sim_config(w, o, *g);
  write_configs(w, o, *g);
  write_system(w);
  write_gpio(w, *g, o.boards);
  write_psu(w, o.psu);
  write_sensors_and_fans(w, o.boards);
  // One check covers all the writers above, because the first error was kept. The programs are not
  // installed into an incomplete tree.
  if (!w.error.empty()) return w.error;
  return install_standins(b, o.program, o.factory);
}

}  // namespace velkor::sim

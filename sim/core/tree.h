// The simulated board tree: `velkor-sim init` writes a complete board image
// below one directory, and every other part of the simulator finds its way
// in it through `board`. Board paths are the absolute paths the daemons use
// ("/tmp/platform"); the simulator's own files live below /sim.
#pragma once

#include <string>
#include <string_view>

#include "core/files.h"

namespace velkor::sim {

// The simulator's own files inside a tree.
inline constexpr const char* k_sim_dir = "/sim";
inline constexpr const char* k_bin_dir = "/sim/bin";          // stand-ins, first on PATH
inline constexpr const char* k_journal = "/sim/journal";      // one line per stand-in call
inline constexpr const char* k_config = "/sim/config";        // what init chose (key=value)
inline constexpr const char* k_state = "/sim/state";          // the model's state (key=value)
inline constexpr const char* k_faults = "/sim/faults";        // injected faults (key=value)
inline constexpr const char* k_pools = "/sim/miner-pools";    // the mining process's pool list
inline constexpr const char* k_miner_pid = "/sim/cgminer.pid";
inline constexpr const char* k_miner_log = "/sim/cgminer.log";
inline constexpr const char* k_trace = "/sim/trace.csv";
inline constexpr const char* k_model_pid = "/sim/model.pid";
inline constexpr const char* k_rebooting = "/sim/rebooting";  // present while "rebooting"
inline constexpr const char* k_halted = "/sim/halted";        // present after a power-off

// Board files shared with the daemons.
inline constexpr const char* k_psu_dir = "/sys/class/tarnix_power_supply/power";
inline constexpr const char* k_eeprom_psu = "/sys/bus/i2c/devices/1-0028/eeprom";
inline constexpr const char* k_fan_dir = "/sys/class/fanspeed";
inline constexpr const char* k_gpio_dir = "/sys/class/gpio";
inline constexpr const char* k_keepalive = "/sys/kernel/keepalive/enable";
inline constexpr const char* k_fpga_block = "/dev/mem";
inline constexpr long k_fpga_size = 0x3000;       // the mapped register block
inline constexpr long k_fpga_channel = 0x1000;    // one fan channel per 0x1000 bytes

class board {
 public:
  explicit board(std::string dir);
  const std::string& dir() const { return dir_; }
  // Host path of a board path: "/tmp/platform" -> "<dir>/tmp/platform".
  std::string at(std::string_view board_path) const { return dir_ + std::string(board_path); }
  // Maps any absolute path into the tree (a path already inside stays as it is),
  // so that a stand-in never touches a path outside it.
  std::string inside(std::string_view path) const;
  kv_map config() const;  // /sim/config

 private:
  std::string dir_;
};

struct init_options {
  std::string platform = "ALLWINNER_H6";  // ALLWINNER_H6, ALLWINNER_H3 or ZYNQ
  int boards = 3;                          // hash boards plugged in, slots 0..boards-1
  std::string psu = "common";              // common, eeprom or none
  bool liquid = false;
  bool powers_ini = false;                 // /etc/config/powers in its INI form
  bool factory = false;                    // /usr/bin/bench-probe present
  std::string keys_dir;                    // default: the checkout's dist/keys
  std::string program;                     // the velkor-sim binary the stand-ins run
};

// Writes the whole tree; "" on success, else what failed.
std::string init_tree(const std::string& dir, const init_options& opt);

// GPIO numbers of a platform (plug, reset, reset-detect per slot, LEDs, keys).
struct gpio_map {
  int led_red, led_green, key_ip, key_reset;
  int plug[3], reset[3], reset_detect[3];
};
const gpio_map* platform_gpios(std::string_view platform);

}  // namespace velkor::sim

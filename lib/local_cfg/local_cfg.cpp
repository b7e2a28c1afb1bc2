// load_local_cfg / save_local_cfg: the machine's own tuning result (the
// lowest working voltage) in /data/local_cfg, kept only while the operating
// point and the hash boards it was found for stay the same. Normal and
// low-power mode keep separate voltages ("voltage_min", "lp_voltage_min").
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform_cfg/cfg_text.h"
#include "root/root.h"
#include "velkor.h"

extern "C" {
local_cfg g_local_cfg;
}

namespace {
constexpr const char* k_file = "/data/local_cfg";
constexpr const char* k_section = "default";
constexpr int k_version = 3;

using velkor::cfg::replace_text;

const char* prefix(const power_cfg& p) { return p.is_low_power_mode ? "lp_" : ""; }
int get(const char* option) { return velkor::cfg::read_int(k_file, k_section, option); }
const char* shown(const char* text) { return text ? text : ""; }

void read_record(local_cfg& r, const char* pfx) {
  r.version = get("version");
  if (r.version < 0) r.version = 0;
  for (int slot = 0; slot < SLOT_COUNT; ++slot)
    replace_text(r.eeprom[slot], uci_get_option_string(k_file, k_section, "eerpom%d", slot));
  r.voltage_min = velkor::cfg::to_int(uci_get_option_long(k_file, k_section, "%svoltage_min", pfx));
  r.freq_target = get("freq_target");
  r.chip_temp_target = get(r.version > 0 ? "chip_temp_target" : "temp_target");
  r.board_temp_target = get("board_temp_target");
  r.times = get("times");
  r.complete = get("complete");
  _log(LOG_NOTICE,
       "\n============%s==============\nversion: %d\neeprom[0]: %s\neeprom[1]: %s\neeprom[2]: %s\n"
       "voltage_min: %d\nfreq_target: %d\nchip_temp_target: %d\nboard_temp_target: %d\ntimes: %d\n"
       "complete: %d\n========================================\n",
       "load_local_cfg", r.version, shown(r.eeprom[0]), shown(r.eeprom[1]), shown(r.eeprom[2]),
       r.voltage_min, r.freq_target, r.chip_temp_target, r.board_temp_target, r.times, r.complete);
}

// Whether the stored record still belongs to this operating point and these boards.
bool still_valid(const local_cfg& r, const power_cfg& p, const eeprom_cfg& b) {
  if (r.freq_target != p.freq_target || r.chip_temp_target != p.chip_temp_target) return false;
  if (r.voltage_min != -1 && voltage_compare(r.voltage_min, p.voltage_min) < 0) return false;
  if (r.version == 0) return true;  // the oldest files carry no board identities
  if (r.version != k_version) return false;
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    const char* stored = r.eeprom[slot];
    const char* fitted = b.eeprom[slot].pcb_data;
    if (stored && fitted && std::strcmp(stored, fitted) != 0) return false;
  }
  return r.board_temp_target == p.board_temp_target;
}

void clear_record(local_cfg& r) {
  for (char*& text : r.eeprom) replace_text(text, nullptr);
  r = local_cfg{};
  r.voltage_min = -1;
}

void count_round(local_cfg& r) { r.times = r.times < 0 ? 1 : velkor::cfg::plus(r.times, 1); }

enum class take { nothing, unchanged, write };

// Takes one result (negative: none) into the record.
take take_result(local_cfg& r, int voltage_min) {
  if (r.voltage_min < 0 && voltage_min < 0) return take::nothing;
  if (r.voltage_min >= 0 && voltage_min < 0) {
    if (r.complete > 0) return take::unchanged;
    r.complete = 1;
    return take::write;
  }
  if (r.complete > 0) {
    if (--r.complete == 0) count_round(r);
  } else {
    r.voltage_min = voltage_min;
    count_round(r);
  }
  return take::write;
}

// Writes the record option by option, in file order (each setter saves the
// file atomically); the operating point is the one the result was found for.
bool write_record(local_cfg& r, const power_cfg& p, const eeprom_cfg& b) {
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    const char* fitted = b.eeprom[slot].pcb_data;
    if (!fitted) continue;  // keeps what was stored for that slot
    if (uci_set_option_string(k_file, k_section, "eerpom%d", fitted, slot) != 0) return false;
    replace_text(r.eeprom[slot], strdup(fitted));
  }
  r.version = k_version;
  r.freq_target = p.freq_target;
  r.chip_temp_target = p.chip_temp_target;
  r.board_temp_target = p.board_temp_target;
  const std::pair<std::string, int> numbers[] = {
      {"version", r.version},         {std::string(prefix(p)) + "voltage_min", r.voltage_min},
      {"times", r.times},             {"complete", r.complete},
      {"freq_target", r.freq_target}, {"chip_temp_target", r.chip_temp_target},
      {"board_temp_target", r.board_temp_target}};
  for (const auto& [option, value] : numbers)
    if (uci_set_option_long(k_file, k_section, "%s", value, option.c_str()) != 0) return false;
  return true;
}

}  // namespace

extern "C" int load_local_cfg(const power_cfg* power, const eeprom_cfg* boards) noexcept try {
  if (!power || !boards) return -1;
  local_cfg& r = g_local_cfg;
  if (!file_exist(k_file)) {
    r.voltage_min = -1;
    return 0;
  }
  read_record(r, prefix(*power));
  if (still_valid(r, *power, *boards)) return 0;
  _log(LOG_NOTICE, "%s: power cfg or eeprom changed, recreate local cfg", "load_local_cfg");
  if (::unlink(velkor::root_path(k_file).c_str()) != 0)
    _log(LOG_ERR, "%s: failed to delete %s\n", "load_local_cfg", k_file);
  clear_record(r);
  return -1;
} catch (...) {
  return -1;
}

extern "C" int save_local_cfg(int voltage_min, const power_cfg* power, const eeprom_cfg* boards) noexcept try {
  if (!power || !boards) return -1;
  local_cfg& r = g_local_cfg;
  switch (take_result(r, voltage_min)) {
    case take::nothing: return -1;
    case take::unchanged: return 0;
    case take::write: break;
  }
  return write_record(r, *power, *boards) ? 0 : -1;
} catch (...) {
  return -1;
}

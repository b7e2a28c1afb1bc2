// load_power_cfg: the operating point for the fitted supply and the boards'
// bin. Picks the form of /etc/config/powers (UCI when it has a "common"
// section, INI otherwise), fills what the file left out from the supply's
// table row, logs the record and refuses it when a required value is missing.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "platform_cfg/cfg_text.h"
#include "power_cfg/power_cfg_impl.h"
#include "velkor.h"

extern "C" {
// The loaders of both file forms write into this record directly. load_power_cfg then fills in
// fields that are still negative, logs the record and checks it, in that order.
power_cfg g_power_cfg;
}

namespace velkor::power_cfg {

// A step of 0 is refused here because load_power_uci_cfg divides by it.
std::optional<supply> active_supply(const char* func) {
  const power_info* row = power_get_info();
  if (!g_power_hal || !row || g_power_hal->voltage_step == 0) {
    _log(LOG_ERR, "%s: no power supply with a known table row is active\n", func);
    return std::nullopt;
  }
  return supply{row, g_power_hal->voltage_step};
}

bool valid_args(const char* func, const char* name, const eeprom_cfg* boards) {
  if (name && boards) return true;
  _log(LOG_ERR, "%s: no supply name or board record\n", func);
  return false;
}

// The copy belongs to the record, so the caller's string need not outlive the call.
void set_name(const char* name) {
  velkor::cfg::replace_text(g_power_cfg.name, name ? strdup(name) : nullptr);
}

int reject_boot_high(int boot_high, int boot) {
  _log(LOG_ERR, "voltage_boot_high %d isn't higher than voltage_boot %d", boot_high, boot);
  return -1;
}

}  // namespace velkor::power_cfg

namespace {

using velkor::cfg::plus;

// Limits and protections the file left unset (negative).
void fill_defaults(::power_cfg& c, const power_info& row) {
  // A negative value stands for unset, while a configured 0 is kept. With chip_temp_target 80 and
  // no chip_temp_protect, the protection becomes 85.
  if (c.chip_temp_protect < 0) c.chip_temp_protect = plus(c.chip_temp_target, 5);
  if (c.board_temp_protect < 0) c.board_temp_protect = plus(c.board_temp_target, 5);
  if (c.use_chip_temp < 0) c.use_chip_temp = 0;
  if (c.power_max < 0) c.power_max = row.power_max;
  // Must follow the power_max line, since it builds on the value just filled in: an unset
  // power_max with 1200 in the row gives a power_limit of 1100.
  if (c.power_limit < 0) c.power_limit = plus(c.power_max, -100);
  if (c.current_max < 0) c.current_max = row.current_max;
  if (c.current_limit < 0) c.current_limit = plus(row.current_max, -5);
  if (c.voltage_min < 0) c.voltage_min = row.voltage_min;
}

// Called before the required values are checked, so that a refused record can still be read in the
// log.
void log_record(const char* name, const eeprom_cfg& b, const ::power_cfg& c) {
  _log(LOG_NOTICE,
       "\n=============%s==============\nbin: v%d-%d-%c\nname: %s\npower_max: %d\npower_limit: %d\n"
       "current_max: %d\ncurrent_limit: %d\nfreq_target: %d\nvoltage_min: %d\nvoltage_target: %d\n"
       "voltage_limit: %d\npass_percent: %d\npower_min: %d\nvoltage_boot: %d\nvoltage_boot_high: %d\n"
       "voltage_upfreq_step1: %d\nwork mode: %s\nchip_temp_target=%d\nchip_temp_protect=%d\n"
       "board_temp_target=%d\nboard_temp_protect=%d\nuse_chip_temp=%d\n"
       "========================================\n",
       "load_power_cfg", b.bin_version, b.bin_type, b.leak_current, name, c.power_max, c.power_limit,
       c.current_max, c.current_limit, c.freq_target, c.voltage_min, c.voltage_target, c.voltage_limit,
       c.pass_percent, c.power_min, c.voltage_boot, c.voltage_boot_high, c.voltage_upfreq_step1,
       c.is_low_power_mode == 1 ? "Low Power" : "Normal", c.chip_temp_target, c.chip_temp_protect,
       c.board_temp_target, c.board_temp_protect, c.use_chip_temp);
}

}  // namespace

extern "C" int load_power_cfg(const char* name, const eeprom_cfg* boards) noexcept try {
  using namespace velkor::power_cfg;
  if (!valid_args("load_power_cfg", name, boards)) return -1;
  // Resolved before the file is read: without a table row there would be nothing for fill_defaults
  // to take its values from.
  const auto s = active_supply("load_power_cfg");
  if (!s) return -1;
  // A failure is held in result instead of being returned at once, so the defaults are still
  // filled in and the record is still logged.
  const int result = uci_find_section(k_file, "common") ? load_power_uci_cfg(name, boards)
                                                        : load_power_ini_cfg(name, boards);
  ::power_cfg& c = g_power_cfg;
  fill_defaults(c, *s->row);
  log_record(name, *boards, c);
  // These must be set even when the form's loader reported success. Here voltage_min can come from
  // the table row, but fill_defaults has no value for the other four.
  for (int v : {c.freq_target, c.voltage_min, c.voltage_target, c.voltage_limit, c.board_temp_target})
    if (v < 0) return -1;
  return result;
} catch (...) {
  // The function is noexcept, so an exception that got past this point would end the process.
  return -1;
}

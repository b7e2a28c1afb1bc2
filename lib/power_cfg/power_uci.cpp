// load_power_uci_cfg: /etc/config/powers in its UCI form. Section "common"
// holds the mode and the temperature targets; sections "power0", "power1" ...
// each list the supplies they are for and give their limits, start voltages
// and per-bin frequency and voltage. The voltage to run at is the midpoint
// between the bin's voltage and the next bin's, on the supply's step.
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform_cfg/cfg_text.h"
#include "power_cfg/power_cfg_impl.h"
#include "velkor.h"

namespace {

using velkor::cfg::plus;
using velkor::cfg::to_int;
using velkor::power_cfg::k_file;

int get(const char* section, const char* option) { return velkor::cfg::read_int(k_file, section, option); }

// True when one token of `list` (split at ',', ':' and '-') is exactly `name`.
bool lists(std::string_view list, std::string_view name) {
  for (;;) {
    const size_t cut = list.find_first_of(",:-");
    if (list.substr(0, cut) == name) return true;
    if (cut == std::string_view::npos) return false;
    list.remove_prefix(cut + 1);
  }
}

// The first "power<N>" section, N = 0, 1 ..., whose name list holds `name`;
// the search ends at the first missing N.
std::optional<std::string> find_supply_section(const char* name) {
  for (int n = 0; n < 0x7fffffff; ++n) {
    char section[24];
    std::snprintf(section, sizeof section, "power%d", n);
    if (!uci_find_section(k_file, section)) break;
    char* list = uci_get_option_string(k_file, section, "name");
    const bool hit = list && lists(list, name);
    std::free(list);
    if (hit) return std::string(section);
  }
  return std::nullopt;
}

// The supply's own "<option>_<name>" when above 0, else the plain option when
// 0 or more, else `fallback`.
int get_power_option(const char* section, const char* option, int fallback) {
  const int own = to_int(uci_get_option_long(k_file, section, "%s_%s", option, g_power_cfg.name));
  if (own > 0) return own;
  const int plain = get(section, option);
  return plain >= 0 ? plain : fallback;
}

int get_bin_voltage(const char* section, bool low_power, int bin) {
  return to_int(low_power ? uci_get_option_long(k_file, section, "voltage_lowpower_bin%d", bin)
                          : uci_get_option_long(k_file, section, "voltage_target_bin%d", bin));
}

// The bin's voltage and the next bin's as target and limit; the target then
// moves to their midpoint on the supply's step.
void read_bin_voltages(power_cfg& c, const char* section, int bin, long long step) {
  const bool low_power = c.is_low_power_mode > 0;
  c.voltage_target = get_bin_voltage(section, low_power, bin);
  c.voltage_limit = get_bin_voltage(section, low_power, plus(bin, 1));
  c.voltage_limit = c.voltage_limit < 0 ? c.voltage_target : max_voltage(c.voltage_limit, c.voltage_target);
  // Without a voltage for the bin there is no midpoint: the target stays
  // unset so that the load is refused rather than run at half the next bin's.
  if (c.voltage_target < 0) return;
  const long long sum = static_cast<long long>(c.voltage_target) + c.voltage_limit;
  c.voltage_target = to_int(sum / 2 / step * step);
}

}  // namespace

extern "C" int load_power_uci_cfg(const char* name, const eeprom_cfg* boards) noexcept try {
  using namespace velkor::power_cfg;
  if (!valid_args("load_power_uci_cfg", name, boards)) return -1;
  const auto s = active_supply("load_power_uci_cfg");
  if (!s) return -1;
  power_cfg& c = g_power_cfg;
  c.is_low_power_mode = std::max(0, get("common", "low_power_mode"));
  c.chip_temp_target = get("common", "chip_temp_target");
  c.chip_temp_protect = get("common", "chip_temp_protect");
  c.board_temp_target = get("common", "board_temp_target");
  c.board_temp_protect = get("common", "board_temp_protect");

  set_name(nullptr);  // a name left from an earlier load must not count as found
  const auto found = find_supply_section(name);
  if (!found) return -1;
  set_name(name);
  const char* sec = found->c_str();
  const power_info& row = *s->row;
  c.power_max = get_power_option(sec, "power_max", row.power_max);
  c.power_limit = get_power_option(sec, "power_limit", plus(c.power_max, -100));
  c.current_max = get_power_option(sec, "current_max", row.current_max);
  c.current_limit = get_power_option(sec, "current_limit", plus(row.current_max, -5));
  c.voltage_min = get_power_option(sec, "voltage_min", row.voltage_min);
  c.voltage_boot = get(sec, "voltage_boot");
  c.voltage_boot_high = get(sec, "voltage_boot_high");
  c.voltage_upfreq_step1 = get(sec, "voltage_upfreq_step1");
  // Compared on the supply's step: values within one step count as equal.
  const long long step = s->step;
  if (c.voltage_boot_high >= 0 && c.voltage_boot_high / step < c.voltage_boot / step)
    return reject_boot_high(c.voltage_boot_high, c.voltage_boot);
  c.freq_target = to_int(uci_get_option_long(k_file, sec, "freq_target_bin%d", boards->bin_type));
  read_bin_voltages(c, sec, boards->bin_type, step);
  return 0;
} catch (...) {
  return -1;
}

// load_power_ini_cfg: /etc/config/powers in its INI form. Section "common"
// holds the mode and the protections, "power_<supply>" the supply's limits and
// the name of its configuration section, in which one line per bin (and
// optionally per bin version and leakage class) gives seven numbers.
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform_cfg/cfg_text.h"
#include "power_cfg/power_cfg_impl.h"
#include "velkor.h"

namespace {

using velkor::cfg::to_int;
using velkor::power_cfg::k_file;

struct free_text {
  void operator()(char* p) const { std::free(p); }
};
using text_ptr = std::unique_ptr<char, free_text>;

int get(const char* section, const char* key) { return to_int(ini_get_long(k_file, section, "%s", key)); }

struct key_field {
  const char* key;
  int power_cfg::*field;
};

constexpr key_field k_supply_keys[] = {
    {"power_max", &power_cfg::power_max},
    {"power_limit", &power_cfg::power_limit},
    {"current_max", &power_cfg::current_max},
    {"current_limit", &power_cfg::current_limit},
    {"voltage_min", &power_cfg::voltage_min},
    {"voltage_boot", &power_cfg::voltage_boot},
    {"voltage_boot_high", &power_cfg::voltage_boot_high},
    {"voltage_upfreq_step1", &power_cfg::voltage_upfreq_step1},
};

// The seven numbers of a bin line, in order.
constexpr int power_cfg::*k_bin_fields[] = {
    &power_cfg::freq_target,       &power_cfg::voltage_target,    &power_cfg::voltage_limit,
    &power_cfg::chip_temp_target,  &power_cfg::board_temp_target, &power_cfg::pass_percent,
    &power_cfg::power_min,
};

// One decimal integer after optional blanks and sign, as "%d" reads it; false
// when there is none or it does not fit an int.
bool next_int(std::string_view& text, int& out) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t digits = i;
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 0x80000000LL) return false;
  }
  if (i == digits) return false;
  v = negative ? -v : v;
  if (v != to_int(v)) return false;
  out = static_cast<int>(v);
  text.remove_prefix(i);
  return true;
}

// Reads up to seven numbers; the fields after the first non-number keep their values.
void parse_bin_line(power_cfg& c, std::string_view text) {
  for (auto field : k_bin_fields) {
    int v = 0;
    if (!next_int(text, v)) return;
    c.*field = v;
  }
}

// The bin line: the one for bin, bin version and leakage class when present,
// else the plain bin line; empty when the section has neither.
text_ptr find_bin_line(const char* config, const eeprom_cfg& b, bool low_power) {
  const char* prefix = low_power ? "lp_" : "";
  const int version = b.bin_version == 2 ? 1 : b.bin_version;
  if (ini_find_option(k_file, config, "%sbin%dv%d_%c", prefix, b.bin_type, version, b.leak_current))
    return text_ptr(ini_get_string(k_file, config, "%sbin%dv%d_%c", prefix, b.bin_type, version,
                                   b.leak_current));
  if (ini_find_option(k_file, config, "%sbin%d", prefix, b.bin_type))
    return text_ptr(ini_get_string(k_file, config, "%sbin%d", prefix, b.bin_type));
  _log(LOG_ERR, "%s: no %sbin%d line in section %s\n", "load_power_ini_cfg", prefix, b.bin_type, config);
  return nullptr;
}

}  // namespace

extern "C" int load_power_ini_cfg(const char* name, const eeprom_cfg* boards) noexcept try {
  using namespace velkor::power_cfg;
  if (!valid_args("load_power_ini_cfg", name, boards)) return -1;
  power_cfg& c = g_power_cfg;
  c.is_low_power_mode = std::max(0, get("common", "low_power_mode"));
  c.chip_temp_protect = get("common", "chip_temp_protect");
  c.board_temp_protect = get("common", "board_temp_protect");
  c.use_chip_temp = get("common", "use_chip_temp");

  const std::string section = std::string("power_") + name;
  set_name(nullptr);
  if (ini_find_section(k_file, section.c_str()) == 0) return -1;
  set_name(name);
  for (const auto& k : k_supply_keys) c.*k.field = get(section.c_str(), k.key);
  if (c.voltage_boot_high >= 0 && voltage_compare(c.voltage_boot_high, c.voltage_boot) < 0)
    return reject_boot_high(c.voltage_boot_high, c.voltage_boot);

  const text_ptr config(ini_get_string(k_file, section.c_str(), "config"));
  if (!config) return -1;
  // Neither line present: refused here, so that values of an earlier load
  // cannot pass for this bin's.
  const text_ptr line = find_bin_line(config.get(), *boards, c.is_low_power_mode != 0);
  if (!line) return -1;
  _log(LOG_NOTICE, "power_config: %s", line.get());
  parse_bin_line(c, line.get());
  return 0;
} catch (...) {
  return -1;
}

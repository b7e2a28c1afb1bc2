// load_cgminer_cfg: the miner model and the mining-process parameters from
// the "default" section of /etc/config/cgminer, with liquid cooling also
// taken from the presence of /etc/config/liquid_cooling.
#include <syslog.h>

#include "platform_cfg/cfg_text.h"
#include "root/root.h"
#include "velkor.h"

extern "C" {
// Loads the miner settings into one global record, then judges them. load_cgminer_cfg reads the
// options straight into g_cgminer_cfg, filling in defaults for a few, and only then checks the
// required ones. A return of -1 therefore leaves the newly read values in the record, and callers
// must look at the result before using it. On success the record is logged and 0 returned.
cgminer_cfg g_cgminer_cfg;
}

namespace {
constexpr const char* k_file = "/etc/config/cgminer";
constexpr const char* k_section = "default";
constexpr const char* k_liquid_marker = "/etc/config/liquid_cooling";
constexpr unsigned short k_chip_asicboost = 0x1920;
constexpr unsigned short k_chip_work_interval = 0x1000;

int get(const char* option) { return velkor::cfg::read_int(k_file, k_section, option); }
char* text(const char* option) { return uci_get_option_string(k_file, k_section, "%s", option); }
// Any negative value counts as unset, so a negative written in the file also yields the fallback;
// zero is kept as a real setting.
int or_default(int v, int fallback) { return v >= 0 ? v : fallback; }

void log_record(const cgminer_cfg& c) {
  _log(LOG_NOTICE,
       "\n============%s==============\nminer_type=%s\nchip_id=%x\nasicboost=%d\nliquid_cooling=%d\n"
       "osc_freq=%dM\nchip_test_start_freq=%d\napi_allow=%s\napi_listen=%s\napi_network=%s\n"
       "baud_rate=%d\nboard_num=%d\nchip_num=%d\nchip_column_num=%d\nwork_interval=%d\n"
       "temp_chips=%d\ntemp_sensors_per_chip=%d\nupfreq_pass_cores_percent=%d\n"
       "upfreq_pass_chips_percent=%d\ncool_temp=%d\npre_heat_temp=%d\npre_heat_end_freq=%d\n"
       "pre_heat_timeout=%d\n========================================\n",
       "load_cgminer_cfg", c.miner_type, c.chip_id, c.asicboost, c.liquid_cooling, c.osc_freq,
       c.chip_test_start_freq, c.api_allow, c.api_listen, c.api_network, c.baud_rate, c.board_num,
       c.chip_num, c.chip_column_num, c.work_interval, c.temp_chips, c.temp_sensors_per_chip,
       c.upfreq_pass_cores_percent, c.upfreq_pass_chips_percent, c.cool_temp, c.pre_heat_temp,
       c.pre_heat_end_freq, c.pre_heat_timeout);
}
}  // namespace

extern "C" int load_cgminer_cfg(void) noexcept {
  using velkor::cfg::replace_text;
  cgminer_cfg& c = g_cgminer_cfg;
  // Fields in record order, osc_freq last.
  replace_text(c.miner_type, text("miner_type"));
  // The cast keeps the low 16 bits: -1 would be stored as 0xffff, which matches neither chip
  // constant.
  c.chip_id = static_cast<unsigned short>(uci_get_option_long(k_file, k_section, "chip_id"));
  c.asicboost = or_default(get("asicboost"), 1);
  // Must follow the default above: without this override, an unset option would leave asicboost at
  // 1 on other chips too.
  if (c.chip_id != k_chip_asicboost) c.asicboost = 0;
  // The option wins when it is zero or more, so an explicit 0 turns liquid cooling off even if the
  // marker file exists.
  c.liquid_cooling = or_default(get("liquid_cooling"), file_exist(k_liquid_marker) ? 1 : 0);
  c.chip_test_start_freq = get("chip_test_start_freq");
  replace_text(c.api_allow, text("api_allow"));
  replace_text(c.api_listen, text("api_listen"));
  replace_text(c.api_network, text("api_network"));
  c.baud_rate = get("baud_rate");
  c.board_num = get("board_num");
  c.chip_num = get("chip_num");
  c.chip_column_num = get("chip_column_num");
  c.work_interval = get("work_interval");
  c.temp_chips = get("temp_chips");
  c.temp_sensors_per_chip = get("temp_sensors_per_chip");
  c.upfreq_pass_cores_percent = get("upfreq_pass_cores_percent");
  c.upfreq_pass_chips_percent = get("upfreq_pass_chips_percent");
  c.cool_temp = or_default(get("cool_temp"), 35);
  c.pre_heat_temp = get("pre_heat_temp");
  c.pre_heat_end_freq = get("pre_heat_end_freq");
  c.pre_heat_timeout = get("pre_heat_timeout");
  c.osc_freq = or_default(get("osc_freq"), 24);

  if (!c.miner_type || !c.api_allow || !c.api_listen || !c.api_network) return -1;
  // Zero passes; only negatives are refused.
  for (int v : {c.baud_rate, c.board_num, c.chip_num, c.temp_chips, c.temp_sensors_per_chip,
                c.pre_heat_temp, c.pre_heat_end_freq, c.pre_heat_timeout})
    if (v < 0) return -1;
  if (c.chip_column_num < 1 || c.chip_column_num > 5) return -1;
  // Other chips may leave work_interval negative and still load.
  if (c.chip_id == k_chip_work_interval && c.work_interval < 0) return -1;
  // Integer division rounds down to a multiple of 6: 100 becomes 96, and -1 becomes 0.
  c.chip_test_start_freq = c.chip_test_start_freq / 6 * 6;
  // Logged after the null checks, since the text fields are printed with %s, and after the
  // rounding, so the log shows the frequency as stored.
  log_record(c);
  return 0;
}

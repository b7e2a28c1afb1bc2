// The power supply monitor; see power_log.h.
#include "power_log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "monitor.h"
#include "root/io.h"
#include "root/root.h"
#include "state_log.h"
#include "velkor.h"

namespace vigil {

namespace {
constexpr size_t k_path_max = 63;
constexpr size_t k_header_max = 255;
constexpr int k_trace_steps = 10;
constexpr int k_history_lines = 11;

power_log_state g_power;

// A file that cannot be examined counts as size 0, so a log not yet created is never trimmed.
long size_of(const std::string& path) {
  struct stat st {};
  return ::stat(velkor::root_path(path).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The last `n` lines of the power log, each with its line end.
std::vector<std::string> last_lines(const std::string& path, int n) {
  std::vector<std::string> lines;
  auto text = velkor::io::read_file(path, 16 << 20);
  if (!text) return lines;
  for (size_t pos = 0; pos < text->size();) {
    size_t nl = text->find('\n', pos);
    // An unfinished last line is kept too: "a\nb" gives "a\n" and "b".
    size_t end = nl == std::string::npos ? text->size() : nl + 1;
    lines.push_back(text->substr(pos, end - pos));
    pos = end;
  }
  if (static_cast<int>(lines.size()) > n) lines.erase(lines.begin(), lines.end() - n);
  return lines;
}

// The step has already logged its current reading when it calls this, so the eleven lines are that
// reading and up to ten before it. They carry their timestamps already, hence the unchanged
// append.
void copy_history(const power_log_state& st) {
  append_unchanged(st.header, k_state_log);
  for (const std::string& line : last_lines(st.path, k_history_lines)) append_unchanged(line, k_state_log);
  save_logs();
}
}  // namespace

std::string path_safe(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '+' || c == '.';
    out += ok ? c : '_';
  }
  // Each pass turns the first dot of a pair into '_', so the loop must end: "..." becomes "_.."
  // and then "__.".
  for (size_t p; (p = out.find("..")) != std::string::npos;) out[p] = '_';
  return out;
}

void power_startup_into(power_log_state& st) {
  char name[16] = "";
  if (power_hal_probe() < 0) {
    record_error_code(200, "Power probing error, no power found");
  } else {
    (void)power_hal_get_name(name);
    if (load_power_cfg(name, &g_eeprom_cfg) != 0) _log(LOG_ERR, "failed to load power config");
  }
  // Returning here leaves the path empty, as it was at start-up, which keeps power_log_step_on
  // from logging.
  if (!power_is_commom_hal()) return;
  (void)power_hal_get_name(name);
  const int vender = power_hal_get_vender();
  char hw[16] = "", sw[16] = "", sn[16] = "";
  std::string path = "/tmp/power_log_" + path_safe(name) + "_" + std::to_string(vender);
  if (power_hal_get_hw_version(hw) == 0) path += "_" + path_safe(hw);
  if (power_hal_get_sw_version(sw) == 0) path += "_" + path_safe(sw);
  if (path.size() > k_path_max) path.resize(k_path_max);
  if (power_hal_get_serial_no(sn) != 0) sn[0] = '\0';
  char header[k_header_max + 1];
  std::snprintf(header, sizeof header, "power name:%s vender:%d hw:%s sw:%s sn:%s\n", name, vender, hw, sw, sn);
  st.path = path;
  st.header = header;
}

// Logs one reading, then decides whether it also goes to the miner state log. A new nonzero error
// value starts a trace of ten lines: if errors go from 0 to 4, the history is copied, countdown
// becomes 10 and drops to 9 with this line, and the next nine steps write theirs until it is 0. A
// different nonzero value meanwhile starts the count again.
void power_log_step_on(power_log_state& st) {
  if (!power_is_commom_hal() || st.path.empty()) return;
  const int vout = power_hal_get_vout(), iout = power_hal_get_iout(), vout_set = power_hal_get_vout_set();
  const int input_power = power_hal_get_input_power(), enable = power_hal_get_enable();
  const int common_status = power_hal_get_common_status(), common_errors = power_hal_get_common_errors();
  const int fan_speed = power_hal_get_fan_speed(0);
  const int temp0 = power_hal_get_temp(0), temp1 = power_hal_get_temp(1), temp2 = power_hal_get_temp(2);
  const int errors = power_hal_get_errors();
  char line[512];
  std::snprintf(line, sizeof line,
                "power enable:%d errors:%x iout:%d vout:%d vout_set:%d input_power:%d fan_speed:%d temp0:%d "
                "temp1:%d temp2:%d common_errors:%x common_status:%x",
                enable, static_cast<unsigned>(errors), iout, vout, vout_set, input_power, fan_speed, temp0, temp1,
                temp2, static_cast<unsigned>(common_errors), static_cast<unsigned>(common_status));
  if (size_of(st.path) > k_power_log_limit) trim_log(st.path.c_str());
  write_timestamped_line(line, st.path.c_str());

  if (errors != st.previous_errors && errors != 0) {
    // Copied only when no trace is running; otherwise the recent readings went to the state log
    // already.
    if (st.countdown == 0) copy_history(st);
    st.countdown = k_trace_steps;
    st.previous_errors = errors;
  } else {
    // Storing 0 as well makes the same error count as new when it comes back after clearing.
    st.previous_errors = errors;
    if (st.countdown == 0) return;
  }
  --st.countdown;
  write_timestamped_line(line, k_state_log);
  save_logs();
}

// Must finish before the env thread starts, since the step uses the path and header set here
// without a lock.
void power_startup() { power_startup_into(g_power); }
void power_log_step() { power_log_step_on(g_power); }

}  // namespace vigil

// Miner state logs; see state_log.h.
//
// The /tmp logs are appended to by the main thread (periodic log, actions),
// the env thread (actions, power traces, saves) and the cgminer monitor
// thread (actions). One mutex serialises every append and every merge, so no
// line is lost between the copy of a /tmp log and its removal.
#include "state_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "monitor.h"
#include "root/io.h"
#include "root/root.h"
#include "state.h"
#include "velkor.h"

namespace vigil {

namespace {
constexpr size_t k_line_max = 511;
constexpr int k_grid_seconds = 30;
constexpr unsigned k_long_seconds = 600;
constexpr double k_save_temp = 100.0;
constexpr int k_merge_rounds = 64;  // a merge that cannot make progress gives up

std::mutex g_log_mutex;
std::atomic<const state_log_ops*> g_ops{nullptr};
periodic_state g_periodic;

const state_log_ops& ops() {
  const state_log_ops* o = g_ops.load();
  return o ? *o : real_state_log_ops();
}

long file_size(const char* path) {
  struct stat st {};
  return ::stat(velkor::root_path(path).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Appends one timestamped line; the caller holds the log mutex.
void append_line(const std::string& text, const char* path) {
  if (ops().is_zynq()) return;
  const std::tm t = ops().now();
  char line[k_line_max + 2];
  std::snprintf(line, sizeof line - 1, "%02d-%02d %02d:%02d:%02d %s", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, text.c_str());
  std::string out(line);
  if (out.size() > k_line_max - 1) out.resize(k_line_max - 1);  // "%s %s\n" within 511
  out += '\n';
  (void)log_to_file(path, "%s", out.c_str());
}

// Drops the first tenth of the lines (at least the first line), as
// "sed -i '1,<n/10>d'" with n from "wc -l" would. Caller holds the mutex.
bool trim_locked(const char* path) {
  auto text = velkor::io::read_file(path, 64 << 20);
  if (!text) return false;
  const long n = std::count(text->begin(), text->end(), '\n');
  long drop = std::max(1L, n / 10);
  size_t pos = 0;
  while (drop-- > 0 && pos < text->size()) {
    size_t nl = text->find('\n', pos);
    pos = nl == std::string::npos ? text->size() : nl + 1;
  }
  return velkor::io::write_file_atomic(path, std::string_view(*text).substr(pos));
}

bool merge_locked(const char* flash, const char* tmp, long limit) {
  for (int round = 0; round < k_merge_rounds; ++round) {
    const long a = file_size(flash), b = file_size(tmp);
    if (a > limit) {
      ::unlink(velkor::root_path(flash).c_str());
      if (file_size(flash) > limit) break;
      continue;
    }
    if (b > limit) {
      if (!trim_locked(tmp) || file_size(tmp) >= b) break;
      continue;
    }
    if (b > limit - a) {
      if (!trim_locked(flash) || file_size(flash) >= a) break;
      continue;
    }
    // Append the whole /tmp log, and remove it only when the append succeeded.
    auto text = velkor::io::read_file(tmp, static_cast<size_t>(limit) + 1);
    if (!text) return true;  // nothing to move
    if (!velkor::io::append_file(flash, *text)) {
      _log(LOG_DAEMON | LOG_ERR, "Save miner log: cannot append %s to %s, kept\n", tmp, flash);
      return false;
    }
    ::unlink(velkor::root_path(tmp).c_str());
    sync();
    return true;
  }
  _log(LOG_DAEMON | LOG_ERR, "Save miner log: %s cannot be trimmed below %ld bytes, %s kept\n", flash, limit, tmp);
  return false;
}

std::string temp_text(const slot_state& s) {
  if (s.temp_error_count.get() > 0) return "nil";
  return std::to_string(static_cast<int>(s.temp.get()));
}
}  // namespace

namespace {
std::tm local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm r {};
  localtime_r(&t, &r);
  return r;
}

const state_log_ops k_real = {
    power_hal_get_vout,
    // The duty before the fan HAL is up (nothing to report yet) reads as -1.
    [] { return g_hal_fan_ops ? fan_hal_get_speed_percent() : -1; },
    [] { return g_power_cfg.board_temp_protect; },
    [] { return g_platform_cfg.platform_type == ZYNQ; },
    [] { return file_exist("/dev/nandh") == 1; },
    local_now,
};
}  // namespace

const state_log_ops& real_state_log_ops() { return k_real; }

void set_state_log_ops(const state_log_ops* o) { g_ops.store(o); }

std::string build_state_line(int* temp_error_counter) {
  std::string line;
  bool any_error = false;
  for (const slot_state& s : g_state.slots) {
    char group[96];
    std::snprintf(group, sizeof group, "%d,%d,%d,%s|", s.ghs_5s.get(), s.chip_freq.get(), s.effective_chips.get(),
                  temp_text(s).c_str());
    line += group;
    any_error = any_error || s.temp_error_count.get() > 0;
  }
  char tail[96];
  std::snprintf(tail, sizeof tail, "%d,%d|%d|%d", g_state.fan_speed[0].get(), g_state.fan_speed[1].get(),
                g_state.cpu_temp.get(), ops().vout());
  line += tail;
  if (line.size() > k_line_max) line.resize(k_line_max);
  g_state.fan_percent.set(ops().fan_percent());
  if (temp_error_counter) *temp_error_counter = any_error ? *temp_error_counter + 1 : 0;
  return line;
}

void write_timestamped_line(const std::string& text, const char* path) {
  std::lock_guard lock(g_log_mutex);
  append_line(text, path);
}

void append_unchanged(const std::string& text, const char* path) {
  std::lock_guard lock(g_log_mutex);
  (void)log_to_file(path, "%s", text.c_str());
}

void write_state_and_message(const std::string& message) {
  const std::string line = build_state_line(nullptr);
  std::lock_guard lock(g_log_mutex);
  append_line(line, k_state_log);
  append_line(message, k_state_log);
}

void trim_log(const char* path) {
  std::lock_guard lock(g_log_mutex);
  (void)trim_locked(path);
}

bool merge_log(const char* flash, const char* tmp, long limit) {
  std::lock_guard lock(g_log_mutex);
  return merge_locked(flash, tmp, limit);
}

void save_logs() {
  if (!ops().has_flash()) return;
  (void)merge_log(k_flash_state_log, k_state_log, k_flash_state_limit);
  (void)merge_log(k_flash_long_state_log, k_long_state_log, k_flash_long_limit);
}

void periodic_state_log_step(periodic_state& st, int interval) {
  if (ops().is_zynq()) return;
  const double x = g_state.max_temp.get();
  st.time_elapsed += static_cast<unsigned>(interval);
  const std::string line = build_state_line(&st.temp_error_count);
  const unsigned since_long = st.time_elapsed - st.last_long_time;
  const bool keep_going = st.time_elapsed < STATE_LOG_INTERVAL && st.temp_error_count != 1 && x < k_save_temp;
  if (x > ops().protect_temp() || since_long % k_grid_seconds == 0) {
    write_timestamped_line(line, k_state_log);
    if (since_long >= k_long_seconds) {
      write_timestamped_line(line, k_long_state_log);
      st.last_long_time = st.time_elapsed;
    }
    if (keep_going) return;
  } else {
    if (keep_going) return;
    write_timestamped_line(line, k_state_log);
  }
  save_logs();
  _log(LOG_DAEMON | LOG_INFO, "Save miner log: time_elapsed = %d, temp_error_count = %d max_temp %.1f",
       static_cast<int>(st.time_elapsed), st.temp_error_count, x);
  st.time_elapsed = 0;
  st.last_long_time = 0;
}

void periodic_state_log() { periodic_state_log_step(g_periodic, loop_interval.get()); }

}  // namespace vigil

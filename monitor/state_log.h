// Miner state logs: the state line, the timestamped line writer, trimming by
// tenths, the merge of the /tmp logs into the size-limited flash logs, and
// the periodic policy of the main loop. The inputs from outside the monitor
// (supply voltage, fan duty, protect temperature, platform, flash, clock) sit
// behind a table so tests drive the policy with canned values.
#pragma once

#include <ctime>
#include <string>

namespace vigil {

struct state_log_ops {
  int (*vout)();           // power_hal_get_vout
  int (*fan_percent)();    // fan_hal_get_speed_percent
  int (*protect_temp)();   // power_cfg.board_temp_protect
  bool (*is_zynq)();       // the ZYNQ board writes no log lines
  bool (*has_flash)();     // /dev/nandh exists
  std::tm (*now)();        // local time
};
const state_log_ops& real_state_log_ops();
void set_state_log_ops(const state_log_ops* ops);  // nullptr restores the real table

inline constexpr const char* k_state_log = "/tmp/miner-state.log";
inline constexpr const char* k_long_state_log = "/tmp/long-miner-state.log";
inline constexpr const char* k_flash_state_log = "/data/logs/miner-state.log";
inline constexpr const char* k_flash_long_state_log = "/data/logs/long-miner-state.log";
inline constexpr long k_flash_state_limit = 2097152;
inline constexpr long k_flash_long_limit = 524288;

// Merges `tmp` into `flash` within `limit` bytes; false when it gave up (the
// /tmp log is then kept).
bool merge_log(const char* flash, const char* tmp, long limit);

// The periodic policy's state (zero at start and after every save).
struct periodic_state {
  unsigned time_elapsed = 0;
  unsigned last_long_time = 0;
  int temp_error_count = 0;
};
void periodic_state_log_step(periodic_state& st, int loop_interval);

}  // namespace vigil

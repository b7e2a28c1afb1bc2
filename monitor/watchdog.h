// The cgminer monitor: one cycle of the mining-process watchdog as a step
// over its state, with the machine behind a table of operations so tests
// drive cycles with canned answers and no sleeping.
#pragma once

#include <string>

namespace vigil {

struct watchdog_ops {
  int (*find_pid)();             // "pidof cgminer": > 0 when it runs
  int (*api_threads)(int pid);   // threads named API
  bool (*is_zombie)();
  bool (*keepalive_enabled)();
  void (*sleep_seconds)(int s);
  void (*restart)(const std::string& reason);  // E005 is recorded before it
  int (*slot_count)();
  int (*loop_interval)();
};

struct watchdog_state {
  int missing_time = 0;  // seconds counted missing
};

inline constexpr int k_api_wait_seconds = 30;

// One cycle without the final sleep: looks at the process and restarts it
// after it was missing for more than two loop intervals.
void watchdog_cycle(watchdog_state& st, const watchdog_ops& ops);

// The operations on the real machine.
const watchdog_ops& real_watchdog_ops();

// The composed texts of the recovery actions, cut to 255 characters.
std::string action_message(const char* what, const std::string& reason);

}  // namespace vigil

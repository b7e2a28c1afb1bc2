// The power supply monitor: start-up (probe, power configuration, power log
// path and header) and the per-second power log with its error trace into
// the miner state log. The power log step runs in the env thread only.
#pragma once

#include <string>

namespace vigil {

struct power_log_state {
  std::string path;    // empty when the supply is not on the common backend
  std::string header;  // "power name:... vender:... hw:... sw:... sn:...\n"
  int previous_errors = 0;
  int countdown = 0;
};

// Keeps a text that a supply reports out of path syntax: "/" and anything but
// letters, digits, '.', '_', '-' and '+' become '_', and ".." cannot remain.
std::string path_safe(const std::string& text);

void power_startup_into(power_log_state& st);
void power_log_step_on(power_log_state& st);

inline constexpr long k_power_log_limit = 10485760;

}  // namespace vigil

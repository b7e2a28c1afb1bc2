// Thermal control: thermal start-up, the env thread's fan detection and its
// one-second thermal cycle (board sensors, sensor faults, overheat
// protection, environment check, CPU temperature, fan supervision and its
// error edges, the power log). The machine sits behind a table of
// operations, so tests step detection probes and cycles with canned
// readings and no sleeping.
#pragma once

#include <string>

namespace vigil {

struct thermal_ops {
  int (*read_temp)(int index, double* t);  // temp_hal_get_temp
  void (*sleep_seconds)(int s);
  void (*power_log_step)();
  // Fans
  int (*fan_count)();
  int (*top_speed)(int fan);       // speed of the last node of the fan's curve
  int (*runtime_speed)(int fan);
  int (*set_duty)(int percent);    // fan_hal_set_speed_percent
  void (*set_auto_adjust)(int on);
  void (*set_detected)();
  void (*set_adjust_temp)(double a);
  void (*fans_update)();           // fans_manager_update_handle
  bool (*fan_error)();
  // Supply and machine
  bool (*power_is_common)();
  int (*power_set_enable)(int on);
  int (*power_set_vout)(int v);
  int (*cpu_temp)();               // the thermal zone's number, -1 if none
  void (*event)(const char* code, const char* action, const std::string& cause, const char* file);
  void (*stop_miner)(const std::string& reason);
  void (*restart_miner)(const std::string& reason);
  void (*reboot)(const std::string& reason);
  void (*reset)(int slot, const std::string& reason);
};
const thermal_ops& real_thermal_ops();

struct thermal_config {
  int board_temp_target = 0;
  int board_temp_protect = 0;
  int voltage_boot = 0;
  bool liquid_cooling = false;
};

struct thermal_state {
  thermal_config cfg;
  int overheat_limit = 15;
  bool env_sensor = false;
  bool prev_fan_error = false;
};

inline constexpr double k_env_hot = 45.0;

// Fan detection as the env thread runs it before its first cycle.
void fan_detection(thermal_state& st, const thermal_ops& ops);
// The env thread's start: supply, detection, supply off.
void env_thread_start(thermal_state& st, const thermal_ops& ops);
// One thermal cycle without its final sleep.
void thermal_cycle(thermal_state& st, const thermal_ops& ops);
// Board sensors and overheat protection: the part of the cycle that fan
// detection also runs in every probe.
void boards_and_overheat(thermal_state& st, const thermal_ops& ops);

}  // namespace vigil

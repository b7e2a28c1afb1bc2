// Model in the loop: vigild's thermal code (fan detection, the thermal cycle,
// fan supervision and the control law) driven through its operation tables
// against the simulator's physical model, one simulated second per model
// step and no sleeping.
//
// What is vigild's own code here and what stands in for the machine:
//  - thermal_cycle, fan_detection, fans_manager_update, control_law_step,
//    the fan HAL front-end (runtime speed, theoretical speed, set duty, fan
//    power) and the temperature HAL with its jump filter run unchanged;
//  - the fan driver table (g_hal_fan_ops) and the sensor files (through the
//    I/O table) answer from the model in memory;
//  - the mining process, the supply and the recovery actions act on the
//    model's inputs; the fan runtime settings are plain values.
// Single-threaded; one scenario per process (the HAL filter and the monitor
// state are process-wide and start from zero, as in a fresh daemon).
#pragma once

#include <string>
#include <vector>

namespace loop {

// A disturbance at `at` seconds of simulated time.
enum class disturbance { none, ambient_step, fan_stall, sensor_dropout, board_reset, daemon_restart };

struct scenario {
  const char* name;
  const char* title;
  disturbance what = disturbance::none;
  long at = 0;             // when the disturbance starts (s)
  long lasts = 0;          // how long it lasts (s), 0: to the end
  bool liquid = false;
  bool quiet_sensor = false;  // sensors without the model's ±0.1 °C jitter
  double ambient = 25.0;   // at the start
  double ambient_after = 40.0;
};

// One simulated second as the trace and the figures see it.
struct sample {
  long t;
  double max_temp;   // hottest present board, the model's true temperature
  double target;     // fan target in force (target plus its adjustment)
  int duty;
  int fan_power_w;   // fan_hal_get_all_power
};

struct counts {
  int miner_stops = 0, miner_restarts = 0, overheat_entries = 0;
  int resets = 0, reboots = 0, e009 = 0, filter_refusals = 0, fan_error_cycles = 0;
  int code_records = 0;  // error codes recorded (each coming counts)
  char codes[96] = "";  // the error codes recorded, in order of first appearance
};

struct run {
  std::vector<sample> samples;
  std::string trace;     // CSV in the simulator's trace format
  counts n;
  int protect = 0;       // board protection temperature
  double loop_wall_s = 0;
};

inline constexpr long k_run_seconds = 3600;

// Runs one scenario in a fresh board tree below `tmp_dir`; "" on success.
std::string run_scenario(const scenario& sc, const std::string& tmp_dir, run& out);

// Counts a syslog record of vigild's code (the harness replaces syslog).
void note_log(int priority, const char* text);

}  // namespace loop

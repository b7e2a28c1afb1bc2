// Fan supervision and the duty control law, one step per thermal cycle in
// the env thread: every fan's speed against its curve, the fan error, the
// fan error codes, and (under automatic control) the next duty from the
// hottest board temperature. The machine sits behind a table of operations
// so tests drive the steps with canned speeds and temperatures.
#pragma once

namespace vigil {

struct fans_ops {
  int (*fan_count)();
  bool (*liquid_cooling)();
  int (*runtime_speed)(int fan);
  int (*speed_percent)();
  int (*theoretical_speed)(int fan);
  int (*set_speed_percent)(int percent);
  bool (*auto_adjusted)();
  double (*protect_temp)();
  double (*target_temp)();
  double (*max_temp)();
};
const fans_ops& real_fans_ops();

inline constexpr int k_history = 15;

// The control law's state; temperatures in tenths of a degree.
struct control_law {
  int pwm = 0;
  int hold = 0;
  int cooldown = 0;
  int history[k_history] = {};
  int next = 0;  // the slot written next
  int last = 0;  // the sample taken by the previous call
};

struct fan_supervision {
  int read_failures[2] = {};
  int speed_errors[2] = {};
  bool fan_error = false;
  control_law law;
};

// One control-law step: the new duty in percent (0..100).
int control_law_step(control_law& law, const fans_ops& ops);

// One supervision and control step (fans_manager_update_handle).
void fans_manager_update(fan_supervision& st, const fans_ops& ops);

// The env thread's instance of both, and whether it currently sees a fan error.
void fans_manager_update_handle();
bool fans_error();

}  // namespace vigil

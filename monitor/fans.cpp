// Fan supervision and the duty control law; see fans.h. Only the env thread
// calls these; of their effects other threads see monitor_state.fan_speed
// and, through their file lock, the fan runtime settings.
#include "fans.h"

#include <syslog.h>

#include <algorithm>

#include "state.h"
#include "velkor.h"

namespace vigil {

namespace {
// Turns fan speeds and the hottest board reading into a fan error flag, error codes and the next
// duty. A step first counts failed speed reads, then compares each fan with its theoretical speed,
// and under automatic control ends by feeding one temperature sample to control_law_step() and
// applying the duty it returns. The counters and the sample history live in the record passed in
// and advance per call, so the limits below are numbers of steps, not seconds.
constexpr int k_band = 2000;
constexpr int k_read_failures_max = 15;
constexpr int k_log_from = 15, k_log_to = 29;
constexpr int k_code_every = 30;
constexpr int k_low_after = 30;

const fans_ops k_real = {
    [] { return g_fans_cfg.count; },
    [] { return g_cgminer_cfg.liquid_cooling != 0; },
    fan_hal_get_runtime_speed,
    fan_hal_get_speed_percent,
    fan_hal_theoretical_speed,
    fan_hal_set_speed_percent,
    [] { return is_fan_speed_auto_adjusted() != 0; },
    fan_get_protect_temp,
    fan_get_target_temp,
    [] { return g_state.max_temp.get(); },
};

fan_supervision g_fans;

// The control law's decision for a rising temperature.
int rising(control_law& law, int now, int T, int trend) {
  // Three points for each full 0.5 degrees above target, by integer division: 1.2 degrees over
  // gives (12 / 5) * 3 = 6, and 0.4 over gives 0.
  if (now > T) return ((now - T) / 5) * 3;
  const int below = T - now;
  if (below > 199) return 0;
  if (below > 99) {
    law.hold = 3;
    return trend < 10 ? 1 : 2;
  }
  law.hold = 2;
  return trend < 10 ? 2 : 5;
}

// The decision for a steady or falling temperature.
int steady_or_falling(control_law& law, int now, int T, int trend) {
  // A hold left by an earlier step makes steady or falling samples keep the duty. At now == T it
  // can drop below zero, which counts as no hold.
  if (law.hold > 0 || now == T) {
    --law.hold;
    return 0;
  }
  law.hold = 1;
  if (now > T) {
    if (trend < 0) law.hold = 3;
    else if (trend == 0) law.hold = 2;
    return 1;
  }
  int diff = -1;
  if (trend > 0) law.hold = 3;
  else if (trend == 0) law.hold = 2;
  // With T 600, now 540 and trend -25 the duty falls by 10; the cooldown then limits cuts to 1 for
  // at least the next nine steps.
  if (trend < 0 && now - T < -50 && law.cooldown <= 0) {
    law.cooldown = 10;
    diff = trend < -20 ? -10 : -1;
  }
  return diff;
}

const char* fan_name(int i) { return i == 0 ? "in" : "out"; }
}  // namespace

const fans_ops& real_fans_ops() { return k_real; }

int control_law_step(control_law& law, const fans_ops& ops) {
  const int P = static_cast<int>(ops.protect_temp() * 10);
  const int T = static_cast<int>(ops.target_temp() * 10);
  const int now = static_cast<int>(ops.max_temp() * 10);
  // This slot holds the sample from 15 calls ago and must be read before it is overwritten. It is
  // still 0 during the first 15 calls, so trend then equals prev.
  const int old = law.history[law.next];
  const int prev = law.last;
  law.history[law.next] = now;
  law.next = (law.next + 1) % k_history;
  law.last = now;
  const int change = now - prev;
  const int trend = prev - old;
  int diff = 0;
  // Tested before the missing-reading case, so a first sample at the protect temperature gives
  // 100, not 0.
  if (now >= P) {
    law.pwm = 100;
  } else if (prev == 0) {
    law.pwm = 0;  // no previous reading: the duty becomes 0
  } else {
    diff = change > 0 ? rising(law, now, T, trend) : steady_or_falling(law, now, T, trend);
    law.pwm = std::clamp(law.pwm + diff, 0, 100);
    --law.cooldown;
  }
  _log(LOG_DEBUG, "temp now: %d, change: %d, diff: %d, pwm: %d target: %d", now, change, diff, law.pwm, T);
  return law.pwm;
}

void fans_manager_update(fan_supervision& st, const fans_ops& ops) {
  if (ops.liquid_cooling()) return;
  // The record holds two fans: a larger count (which the loader refused) must
  // not keep "enabled" or "low" from ever reaching the fans really checked.
  const int count = std::min(ops.fan_count(), 2);
  int max_speed = -1, enabled = count;
  for (int i = 0; i < count; ++i) {
    const int s = ops.runtime_speed(i);
    if (s < 0) {
      // The 16th failure in a row disables the fan; one good read clears the count.
      if (++st.read_failures[i] > k_read_failures_max) --enabled;
    } else {
      st.read_failures[i] = 0;
      max_speed = std::max(max_speed, s);
    }
  }
  if (enabled == 0) {
    _log(LOG_ERR, "fans are all disabled !!!");
    st.fan_error = true;
    return;
  }
  st.fan_error = false;
  const int percent = ops.speed_percent();
  int low = 0;
  for (int i = 0; i < count; ++i) {
    const int s = ops.runtime_speed(i);
    const int t = ops.theoretical_speed(i);
    g_state.fan_speed[i].set(s);
    const int lo = std::max(t - k_band, 0), hi = t + k_band;
    if (s >= lo && s <= hi) {
      st.speed_errors[i] = 0;
      continue;
    }
    const int c = ++st.speed_errors[i];
    if (c >= k_log_from && c <= k_log_to)
      _log(LOG_NOTICE, "Fan%d get error speed: %d, need in [%d~%d~%d], error count: %d", i, s, lo, t, hi, c);
    // Recorded at 30, 60, 90 steps out of band, too fast or too slow; the low count below takes
    // slow fans alone, from step 31.
    if (c % k_code_every == 0)
      record_error_code(130 + i, "Fan %s speed error, percent: %d, speed: %d", fan_name(i), percent, s);
    if (s < lo && c > k_low_after) ++low;
  }
  if (percent > 99 && ops.auto_adjusted()) {
    if (!find_error_code(140))
      record_error_code(140, "Fan percent too high, please check the environment temperature, percent: %d", percent);
  } else {
    remove_error_code(140);
  }
  if (low == count) {
    _log(LOG_ERR, "fans are all in low error speed");
    st.fan_error = true;
  } else {
    st.fan_error = false;
  }
  if (ops.auto_adjusted()) {
    const int duty = control_law_step(st.law, ops);
    ops.set_speed_percent(duty);
    _log(LOG_DEBUG, "%s duty %d speed %d temp %.3f", "fans_manager_update_handle", duty, max_speed, ops.max_temp());
  }
}

void fans_manager_update_handle() { fans_manager_update(g_fans, real_fans_ops()); }
bool fans_error() { return g_fans.fan_error; }

}  // namespace vigil

// Thermal control; see thermal.h.
//
// The env thread is the only writer of max_temp, cpu_temp, the slots' temp
// and temp_error_count, and the STATE_OVERHEAT bit (atomic OR / AND, shared
// with the cgminer monitor thread's bit). The main thread reads max_temp, the
// led thread STATE_OVERHEAT.
#include "thermal.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "fans.h"
#include "monitor.h"
#include "root/io.h"
#include "state.h"
#include "velkor.h"

namespace vigil {

namespace {
// Added to the protect temperature to get the overheat limit: a protect temperature of 80 gives a
// limit of 95.
constexpr int k_overheat_margin = 15;
constexpr int k_env_sensor = 3;
constexpr int k_sensor_invalid_after = 9;
constexpr int k_reboot_delay = 30;
constexpr int k_stop_probes = 8, k_max_probes = 30;
constexpr int k_too_slow_pause = 10;
// The first two are bases to which the slot or fan index is added: slot 2 records 322 and fan 1
// records 111. The environment code is used as it stands.
constexpr int k_code_temp_read = 320, k_code_fan_detect = 110, k_code_env = 600;
constexpr int k_temp_code_window = 600;
constexpr int k_hot_cpu = 60, k_hot_fan_percent = 95;
constexpr const char* k_reboot_events = "/root/.events/event-reboot-control-board";
constexpr const char* k_reset_events = "/root/.events/event-reset-hash-board";

const char* fan_name(int k) { return k == 0 ? "in" : "out"; }

int cpu_temp_from_zone() {
  // "cat /sys/class/thermal/thermal_zone0/temp", read directly.
  auto text = velkor::io::read_file("/sys/class/thermal/thermal_zone0/temp", 64);
  // An unreadable or empty zone gives -1, while text without a leading number gives 0 from strtol.
  // Base 0 also accepts hexadecimal and octal prefixes.
  if (!text || text->empty()) return -1;
  return static_cast<int>(std::strtol(text->c_str(), nullptr, 0));
}

int top_speed_of(int fan_id) {
  if (fan_id < 0 || fan_id >= FAN_MAX) return 0;
  const fan& f = g_fans_cfg.fans[fan_id];
  // The count is checked before it serves as an index. The resulting 0 means that any non-negative
  // speed passes the max phase at once and none counts as slowed in the stop phase.
  if (f.speed_node_count <= 0 || f.speed_node_count > FAN_SPEED_NODE_MAX) return 0;  // no curve
  return f.speed_node[f.speed_node_count - 1].speed;
}

// The entries are matched to thermal_ops by position, so their order must follow the struct.
// Neighbours with the same signature, such as the two supply setters, would swap without a compile
// error.
const thermal_ops k_real = {
    temp_hal_get_temp,
    [](int s) { sleep(static_cast<unsigned>(s)); },
    power_log_step,
    [] { return g_fans_cfg.count; },
    top_speed_of,
    fan_hal_get_runtime_speed,
    fan_hal_set_speed_percent,
    fan_set_auto_adjust_speed,
    fan_set_detected,
    fan_set_adjust_temp,
    fans_manager_update_handle,
    fans_error,
    [] { return power_is_commom_hal() == 1; },
    power_hal_set_enable,
    power_hal_set_vout_set,
    cpu_temp_from_zone,
    [](const char* code, const char* action, const std::string& cause, const char* file) {
      (void)log_event(code, action, cause.c_str(), file);
    },
    stop_cgminer,
    restart_cgminer,
    reboot_system,
    reset_slot,
};

// Filled in by thermal_startup before the env thread exists and used only by that thread
// afterwards, so it needs no lock.
thermal_state g_thermal;

// One probe of the stop phase; true when every fan has slowed down.
bool stop_probe(int probe, const thermal_ops& ops) {
  bool all_slowed = true;
  for (int k = 0; k < ops.fan_count(); ++k) {
    const int s = ops.runtime_speed(k);
    // Slowed means below 80% of the curve's top speed: with a top of 6000, 4799 passes and 4800
    // does not. Failures are recorded only in the last probe, which gives the fans time to run
    // down.
    if (s < 0.8 * ops.top_speed(k)) {
      // slowed
    } else {
      all_slowed = false;
      if (probe == k_stop_probes) {
        _log(LOG_ERR, "fan%d detect speed stop error, speed: %d", k, s);
        record_error_code(k_code_fan_detect + k, "Fan %s detect speed error", fan_name(k));
      }
    }
    _log(LOG_NOTICE, "fan[%d] detect speed stop:%d", k, s);
  }
  return all_slowed;
}

// One probe of the max phase; true when a fan reached its top. Counts the
// fans found too slow in the last probe.
bool max_probe(int probe, const thermal_ops& ops, int& too_slow) {
  bool reached = false;
  for (int k = 0; k < ops.fan_count(); ++k) {
    const int s = ops.runtime_speed(k);
    const int top = ops.top_speed(k);
    if (s >= top) {
      reached = true;
    } else if (probe == k_max_probes) {
      _log(LOG_ERR, "fan%d detect speed max error, speed: %d", k, s);
      record_error_code(k_code_fan_detect + k, "Fan %s detect speed error", fan_name(k));
      // Only fans below half their top count as too slow. With a top of 6000, a fan at 4000 gets
      // the error code but does not contribute to a repeat of the detection.
      if (s < 0.5 * top) ++too_slow;
    }
    _log(LOG_NOTICE, "fan[%d] detect speed max:%d", k, s);
  }
  return reached;
}

// Every detection probe also watches the boards: the mining process runs
// during detection, so overheat protection must not wait for its end.
void probe_wait(thermal_state& st, const thermal_ops& ops) {
  ops.power_log_step();
  ops.sleep_seconds(1);
  boards_and_overheat(st, ops);
}

void reset_failing_sensors(const thermal_ops& ops) {
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    slot_state& s = g_state.slots[slot];
    // The count must exceed 9, so a board qualifies from its tenth failed reading in a row. The
    // real reset returns early once the slot is held in reset, so later cycles do not repeat it.
    if (!s.present.get() || s.temp_error_count.get() <= k_sensor_invalid_after) continue;
    _log(LOG_DAEMON | LOG_INFO, "Slot%d: Sensor error count = %d, reset the hash board if not reseted.\n", slot,
         s.temp_error_count.get());
    const std::string cause = "Slot" + std::to_string(slot) + " temp sensor error";
    ops.event("E009", "Reset hash board", cause, k_reset_events);
    ops.reset(slot, cause);
  }
}

void environment_check(const thermal_state& st, const thermal_ops& ops) {
  double env = -1.0;
  bool hot = false;
  // The sensor is read only if it answered at start-up; without it env stays -1.0 in the log line
  // below. A reading of 45 or less falls through to the CPU and fan test.
  if (st.env_sensor && ops.read_temp(k_env_sensor, &env) == 0 && env > k_env_hot) {
    hot = true;
  } else if (ops.power_is_common()) {
    hot = g_state.cpu_temp.get() > k_hot_cpu && g_state.fan_percent.get() > k_hot_fan_percent;
    if (!hot) remove_error_code(k_code_env);
  }
  // The code already on record suppresses a new log line and record in each one-second cycle while
  // the heat lasts.
  if (hot && !find_error_code(k_code_env)) {
    _log(LOG_DAEMON | LOG_WARNING, "Enviroment temp is high: fan speed percent %d%%, cpu temp %d℃, env temp %.1f℃",
         g_state.fan_percent.get(), g_state.cpu_temp.get(), env);
    record_error_code(k_code_env, "Environment temperature is high");
  }
}

void fan_error_edges(thermal_state& st, const thermal_ops& ops) {
  const bool err = ops.fan_error();
  // prev_fan_error starts false, so an error already present in the first cycle also counts as a
  // rising edge and stops the miner.
  if (!st.prev_fan_error && err) ops.stop_miner("fan error");
  // The mining process comes back only when neither the fan error nor the
  // overheat protection holds; whichever ends last restarts it.
  if (st.prev_fan_error && !err && !g_state.has_flag(STATE_OVERHEAT)) ops.restart_miner("fan error->ok");
  st.prev_fan_error = err;
}
}  // namespace

const thermal_ops& real_thermal_ops() { return k_real; }

// Reads every present board, publishes the maximum, then acts on dead sensors and on overheating,
// in that order. It sleeps for 30 seconds on the reboot path, and it runs in each detection probe
// as well as in each cycle, so it must not depend on detection having finished.
void boards_and_overheat(thermal_state& st, const thermal_ops& ops) {
  double max = 0.0;
  bool any_reading = false;
  int invalid = 0, present = 0;
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    slot_state& s = g_state.slots[slot];
    if (!s.present.get()) continue;
    ++present;
    // Starts from the last stored value, so a failed read that leaves t untouched keeps the
    // previous temperature in the slot.
    double t = s.temp.get();
    if (ops.read_temp(slot, &t) != 0) {
      record_error_code_twice_in_time(k_code_temp_read + slot, k_temp_code_window, "Slot%d temperature reading error",
                                      slot);
      // add returns the new count, so the tenth consecutive failure gives 10 > 9 and marks the
      // sensor invalid. A single good reading sets the count back to 0.
      if (s.temp_error_count.add(1) > k_sensor_invalid_after) ++invalid;
    } else {
      s.temp_error_count.set(0);
      // The first reading is taken as it is, not compared with the initial 0.0, so boards at -5
      // and -8 give a maximum of -5.
      max = any_reading ? std::max(max, t) : t;
      any_reading = true;
    }
    s.temp.set(t);
  }
  g_state.max_temp.set(any_reading ? max : 0.0);

  // Requiring a present board keeps 0 == 0 from rebooting a machine in which no slot holds one.
  // One sensor still below the threshold is enough to prevent the reboot.
  if (g_state.slot_count.get() != 0 && present > 0 && invalid == present) {
    _log(LOG_DAEMON | LOG_INFO, "All temp sensors are invalid, will reboot the control board in 30 seconds.");
    ops.sleep_seconds(k_reboot_delay);
    ops.event("E001", "Reboot control board", "All sensors invalid", k_reboot_events);
    ops.reboot("All sensors invalid");
  }
  reset_failing_sensors(ops);

  const double m = g_state.max_temp.get();
  // The flag makes this a one-time entry. With a target of 60 and a limit of 95, protection starts
  // at 95, still holds at 70 and ends at 60, so the miner is not toggled around a single
  // threshold.
  if (!g_state.has_flag(STATE_OVERHEAT) && m >= st.overheat_limit) {
    _log(LOG_WARNING, "Max temp is %.1f(>=overheat limit:%d)", m, st.overheat_limit);
    ops.stop_miner("entering overheat protection");
    g_state.set_flag(STATE_OVERHEAT);
    ops.set_adjust_temp(-10.0);
    ops.power_set_enable(0);
    _log(LOG_DAEMON | LOG_INFO, "Temperature overheat protection done.");
  }
  if (g_state.has_flag(STATE_OVERHEAT) && m <= st.cfg.board_temp_target) {
    g_state.clear_flag(STATE_OVERHEAT);
    _log(LOG_INFO, "Max temp is %.1f(<=target %d)", m, st.cfg.board_temp_target);
    // If a fan error still holds, the restart is left to fan_error_edges, which finds the overheat
    // flag already cleared when the error ends.
    if (!ops.fan_error()) ops.restart_miner("exiting overheat protection");
  }
}

// Each round runs the fans down at duty 0, then up at duty 100. The stop phase ends early once all
// fans have slowed, and its failure does not end detection; the max phase needs just one fan at
// its top speed.
void fan_detection(thermal_state& st, const thermal_ops& ops) {
  ops.set_auto_adjust(0);
  ops.set_duty(0);
  for (;;) {
    for (int probe = 1; probe <= k_stop_probes; ++probe) {
      probe_wait(st, ops);
      if (stop_probe(probe, ops)) break;
    }
    ops.set_duty(100);
    bool ok = false;
    int too_slow = 0;
    for (int probe = 1; probe <= k_max_probes && !ok; ++probe) {
      probe_wait(st, ops);
      ok = max_probe(probe, ops, too_slow);
    }
    if (ok) break;
    _log(LOG_ERR, "All fans' detected max speed is less than max  in its spec, please check params or repair the fans");
    // Another round starts only when every fan was below half speed in the last probe. Without the
    // count check, zero fans would satisfy 0 >= 0 and repeat forever.
    if (ops.fan_count() <= 0 || too_slow < ops.fan_count()) break;
    _log(LOG_ERR, "All fans' detected max speed is too low, please check params or repair the fans");
    ops.sleep_seconds(k_too_slow_pause);
  }
  ops.set_duty(99);
  ops.set_detected();
  ops.set_auto_adjust(1);
}

void env_thread_start(thermal_state& st, const thermal_ops& ops) {
  if (!ops.power_is_common()) {
    // The boot voltage first: an EEPROM supply's remembered target is its
    // highest voltage until told otherwise, and enabling ramps to it.
    ops.power_set_vout(st.cfg.voltage_boot);
    ops.power_set_enable(1);
  }
  if (!st.cfg.liquid_cooling) fan_detection(st, ops);
  // Also reached with liquid cooling, where detection is skipped, so the first cycle starts after
  // the supply has been told to switch off in either case.
  ops.power_set_enable(0);
}

void thermal_cycle(thermal_state& st, const thermal_ops& ops) {
  boards_and_overheat(st, ops);
  // Runs before the CPU temperature is refreshed, so it judges the value of the previous cycle.
  environment_check(st, ops);
  g_state.cpu_temp.set(ops.cpu_temp());
  ops.fans_update();
  fan_error_edges(st, ops);
  ops.power_log_step();
}

void thermal_startup() {
  (void)load_fans_cfg();
  (void)fan_hal_init(g_platform_cfg.platform_type);
  fan_runtime_setting_init();
  thermal_state& st = g_thermal;
  st.cfg = {g_power_cfg.board_temp_target, g_power_cfg.board_temp_protect, g_power_cfg.voltage_boot,
            g_cgminer_cfg.liquid_cooling != 0};
  fan_set_target_temp(st.cfg.board_temp_target);
  fan_set_protect_temp(st.cfg.board_temp_protect);
  st.overheat_limit = st.cfg.board_temp_protect + k_overheat_margin;
  double env = 0;
  // Probed once: a sensor that fails here is not read by later environment checks.
  st.env_sensor = temp_hal_get_temp(k_env_sensor, &env) == 0;
  _log(LOG_INFO, "Overheat protection temp is %d", st.overheat_limit);
  // The thread starts last because it reads the configuration and limit set above without a lock.
  // std::thread throws when it cannot be created, and the catch turns that into a log line.
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "env");
      const thermal_ops& ops = real_thermal_ops();
      env_thread_start(g_thermal, ops);
      for (;;) {
        thermal_cycle(g_thermal, ops);
        ops.sleep_seconds(1);
      }
    }).detach();
  } catch (...) {
    _log(LOG_DAEMON | LOG_ERR, "Create env thread failed.\n");
  }
}

}  // namespace vigil

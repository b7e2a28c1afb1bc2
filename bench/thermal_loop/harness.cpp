// The harness; see harness.h. The operation tables are plain function
// pointers, so they reach the one running machine through g_m.
#include "harness.h"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "core/files.h"
#include "core/model.h"
#include "core/nominal.h"
#include "core/trace.h"
#include "core/tree.h"
#include "fans.h"
#include "root/io.h"
#include "state.h"
#include "thermal.h"
#include "velkor.h"

namespace loop {

namespace sim = velkor::sim;
namespace io = velkor::io;

namespace {

constexpr int k_fake_fd = 0x40000000;     // descriptors of the in-memory sensor files
constexpr int k_sensors = 4;              // boards 0..2 and the environment sensor
constexpr int k_env_sensor = 3;
constexpr int k_miner_power_lost_s = 5;   // as the simulator's mining process: it powers its boards again
constexpr long k_event_gap_s = 2;         // an action repeated every cycle is marked once in the trace

struct machine {
  machine(const scenario& s, const sim::board& b, run& r) : sc(s), model(b), out(r) {}
  const scenario& sc;
  sim::machine_model model;
  run& out;
  long clock = 0;                   // simulated seconds since power-on
  bool auto_adjust = false;         // the fan runtime settings, in memory
  double adjust = 0;
  int target = sim::nominal::board_temp_target;
  int protect = sim::nominal::board_temp_protect;
  vigil::thermal_state thermal;
  vigil::fan_supervision fans;
  int supply_off_s = 0;
  std::vector<std::string> events;  // for the coming trace row
  std::map<std::string, long> last_marked;
  std::vector<std::string> codes;   // error codes recorded, in order of first appearance
  std::string sensor_text[k_sensors];
  size_t sensor_pos[k_sensors] = {};
};
machine* g_m = nullptr;

sim::model_inputs& in() { return g_m->model.inputs(); }

void mark(const std::string& what) {
  auto [it, fresh] = g_m->last_marked.try_emplace(what, g_m->clock);
  if (fresh || g_m->clock - it->second > k_event_gap_s) g_m->events.push_back(what);
  it->second = g_m->clock;
}

// --- The sensor files, answered from the model through the I/O table.

bool sensor_down(int s) {
  const scenario& sc = g_m->sc;
  return s == 0 && sc.what == disturbance::sensor_dropout && g_m->clock >= sc.at && g_m->clock < sc.at + sc.lasts;
}

// ".../sys/class/hwmon/hwmon<N>/temp1_input" -> N, else -1.
int sensor_index(std::string_view p) {
  constexpr std::string_view pre = "/sys/class/hwmon/hwmon", post = "/temp1_input";
  if (!p.ends_with(post)) return -1;
  p.remove_suffix(post.size());
  if (p.size() < pre.size() + 1 || p.substr(p.size() - pre.size() - 1, pre.size()) != pre) return -1;
  const int n = p.back() - '0';
  return n >= 0 && n < k_sensors ? n : -1;
}

int mem_open(const char* path, int flags, mode_t mode) {
  const int s = sensor_index(path);
  if (s < 0 || !g_m) return io::posix().open(path, flags, mode);
  long milli = 0;
  if (s == k_env_sensor) milli = std::lround(g_m->model.ambient() * 1000.0);
  else if (g_m->sc.quiet_sensor) milli = std::lround(g_m->model.slot(s).temp * 1000.0);
  else milli = g_m->model.sensor_reading(s);
  g_m->sensor_text[s] = std::to_string(milli) + "\n";
  g_m->sensor_pos[s] = 0;
  return k_fake_fd + s;
}

ssize_t mem_read(int fd, void* buf, size_t len) {
  const int s = fd - k_fake_fd;
  if (s < 0 || s >= k_sensors) return io::posix().read(fd, buf, len);
  if (sensor_down(s)) {  // a sensor that stops answering: it opens, its reads fail
    errno = EIO;
    return -1;
  }
  const std::string& t = g_m->sensor_text[s];
  const size_t n = std::min(len, t.size() - g_m->sensor_pos[s]);
  std::memcpy(buf, t.data() + g_m->sensor_pos[s], n);
  g_m->sensor_pos[s] += n;
  return static_cast<ssize_t>(n);
}

int mem_close(int fd) { return fd >= k_fake_fd && fd < k_fake_fd + k_sensors ? 0 : io::posix().close(fd); }

io::ops make_io() {
  io::ops t = io::posix();
  t.open = mem_open;
  t.read = mem_read;
  t.close = mem_close;
  return t;
}
const io::ops k_io = make_io();

// --- The fan driver: duty into the model, tachometer readings out of it.

hal_fan_ops k_driver = {
    [](int p) {
      in().duty = p;
      return 0;
    },
    [](int f) -> int {
      if (f < 0 || f >= FAN_MAX) return -1;
      const int factor = g_fans_cfg.fans[f].speed_vs_freq_times > 0 ? g_fans_cfg.fans[f].speed_vs_freq_times
                                                                      : sim::nominal::speed_vs_freq_times;
      return static_cast<int>(std::lround(g_m->model.fan_rpm(f)) / factor);
    },
    [] { return in().duty; },
    [] { return 0; },
};

// --- The recovery actions and the mining process, acting on the model.

void stop_miner(const std::string& why) {
  in().miner.pid = 0;
  ++g_m->out.n.miner_stops;
  mark("stop: " + why);
}

void restart_miner(const std::string& why) {
  in().miner.pid = 1;  // a new process: its frequency ramps up again
  in().miner.start_epoch = g_m->clock;
  in().supply_on = true;
  ++g_m->out.n.miner_restarts;
  mark("restart: " + why);
}

void reset_board(int slot, const std::string&) {
  if (slot < 0 || slot > 2 || in().reset[slot]) return;  // held in reset already
  in().reset[slot] = true;  // until the control board restarts
  ++g_m->out.n.resets;  // the model marks the line's change in the trace
}

// --- One simulated second.

void apply_disturbance(machine& m) {
  const scenario& sc = m.sc;
  if (sc.what == disturbance::none || (m.clock != sc.at && m.clock != sc.at + sc.lasts)) return;
  const bool starts = m.clock == sc.at;
  if (!starts && sc.lasts == 0) return;
  char buf[32];
  switch (sc.what) {
    case disturbance::ambient_step:
      std::snprintf(buf, sizeof buf, "%.1f", starts ? sc.ambient_after : sc.ambient);
      in().faults["ambient"] = buf;
      break;
    case disturbance::fan_stall:
      if (starts) in().faults["fan1"] = "stall";
      else in().faults.erase("fan1");
      break;
    case disturbance::board_reset:  // the health check's reset of slot 0 (E004)
      if (starts) {
        mark("E004");
        reset_board(0, "health check");
      }
      break;
    default:
      break;
  }
  if (sc.what != disturbance::ambient_step && sc.what != disturbance::fan_stall)  // the model marks its faults
    mark(std::string(sc.name) + (starts ? "" : " ends"));
}

// The mining process turns the supply on again when it stayed off a few
// seconds while it runs (the monitor switches it off after fan detection).
void miner_keeps_power(machine& m) {
  if (in().miner.pid <= 0 || in().supply_on) {
    m.supply_off_s = 0;
    return;
  }
  if (++m.supply_off_s >= k_miner_power_lost_s) {
    in().supply_on = true;
    m.supply_off_s = 0;
  }
}

double hottest(const sim::machine_model& model) {
  double t = 0;
  for (int s = 0; s < 3; ++s)
    if (model.slot(s).plugged) t = std::max(t, model.slot(s).temp);
  return t;
}

void advance_one(machine& m) {
  apply_disturbance(m);
  miner_keeps_power(m);
  std::vector<std::string> ev = m.model.step_physics(1.0, m.clock);
  ++m.clock;
  ev.insert(ev.end(), m.events.begin(), m.events.end());
  m.events.clear();
  m.out.samples.push_back({m.clock, hottest(m.model), m.target + m.adjust, m.model.duty(), fan_hal_get_all_power()});
  m.out.trace += sim::trace_line(m.model, ev, static_cast<double>(m.clock));
}

int top_speed(int f) {
  if (f < 0 || f >= FAN_MAX) return 0;
  const fan& c = g_fans_cfg.fans[f];
  return c.speed_node_count > 0 && c.speed_node_count <= FAN_SPEED_NODE_MAX ? c.speed_node[c.speed_node_count - 1].speed
                                                                             : 0;
}

const vigil::fans_ops k_fans = {
    [] { return g_fans_cfg.count; },
    [] { return g_m->sc.liquid; },
    fan_hal_get_runtime_speed,
    fan_hal_get_speed_percent,
    fan_hal_theoretical_speed,
    fan_hal_set_speed_percent,
    [] { return g_m->auto_adjust; },
    [] { return static_cast<double>(g_m->protect); },
    [] { return g_m->target + g_m->adjust; },
    [] { return vigil::g_state.max_temp.get(); },
};

const vigil::thermal_ops k_thermal = {
    temp_hal_get_temp,
    [](int s) {
      for (int i = 0; i < s; ++i) advance_one(*g_m);
    },
    [] {},  // the power log only writes files
    [] { return g_fans_cfg.count; },
    top_speed,
    fan_hal_get_runtime_speed,
    fan_hal_set_speed_percent,
    [](int on) { g_m->auto_adjust = on != 0; },
    [] {},
    [](double a) { g_m->adjust = a; },
    [] { vigil::fans_manager_update(g_m->fans, k_fans); },
    [] { return g_m->fans.fan_error; },
    [] { return true; },  // the common supply
    [](int on) {
      in().supply_on = on != 0;
      return 0;
    },
    [](int v) {
      in().supply_v = v / 100.0;
      return 0;
    },
    [] { return g_m->model.cpu_temp(); },
    [](const char* code, const char*, const std::string&, const char*) {
      if (std::string_view(code) == "E009") ++g_m->out.n.e009;
      mark(code);
    },
    stop_miner,
    restart_miner,
    [](const std::string&) {  // counted only: the harness does not boot again
      ++g_m->out.n.reboots;
      mark("reboot");
    },
    reset_board,
};

// A board tree for the model (its configuration and fan curves) and for the
// library's files (fan curves, error codes), the machine just switched on:
// boards and fans at rest at the ambient temperature.
std::string make_tree(const scenario& sc, const std::string& dir) {
  sim::init_options o;
  o.liquid = sc.liquid;
  o.program = VELKOR_BIN_DIR "/velkor-sim";
  std::string err = sim::init_tree(dir, o);
  if (!err.empty()) return err;
  sim::board b(dir);
  sim::kv_map st = sim::read_kv(b.at(sim::k_state)).value_or(sim::kv_map{});
  char amb[32];
  std::snprintf(amb, sizeof amb, "%.1f", sc.ambient);
  st["ambient"] = amb;
  st["duty"] = "0";
  st["fan0_rpm"] = st["fan1_rpm"] = "0";
  for (int s = 0; s < 3; ++s) st["board" + std::to_string(s) + "_temp"] = amb;
  if (!sim::replace_text(b.at(sim::k_state), sim::format_kv(st))) return "cannot write the model's state";
  if (::setenv("VELKOR_ROOT", dir.c_str(), 1) != 0) return "cannot set VELKOR_ROOT";
  return "";
}

// vigild's thermal start-up with the machine in memory.
void start(machine& m) {
  (void)load_fans_cfg();  // the tree's curves, as vigild loads them
  g_hal_fan_ops = &k_driver;
  io::set(&k_io);
  vigil::clear(vigil::g_state);
  for (int s = 0; s < 3; ++s) vigil::g_state.slots[s].present.set(1);
  vigil::g_state.slot_count.set(3);
  m.thermal.cfg = {m.target, m.protect, sim::nominal::vout, m.sc.liquid};
  m.thermal.overheat_limit = m.protect + 15;
  double env = 0;
  m.thermal.env_sensor = temp_hal_get_temp(k_env_sensor, &env) == 0;
  char amb[32];
  std::snprintf(amb, sizeof amb, "%.1f", m.sc.ambient);
  sim::model_inputs& i = m.model.inputs();
  i.faults["ambient"] = amb;
  i.duty = 0;
  i.supply_on = true;  // the mining process starts at boot and powers its boards
  i.supply_v = sim::nominal::vout / 100.0;
  i.miner.pid = 1;
  i.miner.start_epoch = 0;
  m.out.protect = m.protect;
  m.out.trace = sim::k_trace_header;
}

}  // namespace

void note_log(int priority, const char* text) {
  if (!g_m || priority > LOG_INFO) return;
  std::string_view t(text);
  if (t.find("read error temp") != std::string_view::npos) ++g_m->out.n.filter_refusals;
  if (t.starts_with("Max temp is") && t.find(">=overheat") != std::string_view::npos) {
    ++g_m->out.n.overheat_entries;
    mark("overheat");
  }
  if (t.starts_with("fans are all")) mark("fan error");
  if (t.starts_with("ErrorCode[") && !t.ends_with("removed")) {
    const std::string code(t.substr(10, t.find(']') - 10));
    ++g_m->out.n.code_records;
    auto& seen = g_m->codes;
    if (std::find(seen.begin(), seen.end(), code) != seen.end()) return;
    seen.push_back(code);
    mark("error " + code);  // the first time only: a code may come and go every few seconds
  }
}

// vigild starts again on the running machine (a control-board reboot that
// leaves the hash boards powered): new fan supervision and control law,
// fan detection again. The HAL filter's memory stays, but it was fed every
// second, so it holds the present temperatures as a new one would.
void restart_daemon(machine& m) {
  m.fans = {};
  m.thermal.prev_fan_error = false;
  m.auto_adjust = false;
  m.adjust = 0;
  vigil::g_state.state_flags.store(0);
  vigil::env_thread_start(m.thermal, k_thermal);
}

std::string run_scenario(const scenario& sc, const std::string& tmp_dir, run& out) {
  std::string err = make_tree(sc, tmp_dir);
  if (!err.empty()) return err;
  machine m(sc, sim::board(tmp_dir), out);
  g_m = &m;
  start(m);
  const auto t0 = std::chrono::steady_clock::now();
  vigil::env_thread_start(m.thermal, k_thermal);
  while (m.clock < k_run_seconds) {
    if (sc.what == disturbance::daemon_restart && m.clock == sc.at) restart_daemon(m);
    vigil::thermal_cycle(m.thermal, k_thermal);
    if (m.fans.fan_error) ++out.n.fan_error_cycles;
    vigil::g_state.fan_percent.set(fan_hal_get_speed_percent());  // as the main loop's state line does
    k_thermal.sleep_seconds(1);
  }
  out.loop_wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string list;
  for (const auto& c : m.codes) list += (list.empty() ? "" : ",") + c;
  std::snprintf(out.n.codes, sizeof out.n.codes, "%s", list.empty() ? "-" : list.c_str());
  io::set(nullptr);
  g_m = nullptr;
  return "";
}

}  // namespace loop

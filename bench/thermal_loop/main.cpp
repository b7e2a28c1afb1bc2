// bench_thermal_loop [-o DIR]: vigild's thermal control in closed loop with
// the simulator's physical model, one hour of simulated time per scenario,
// stepped as fast as the CPU allows. Prints per scenario the settling time,
// overshoot, steady-state oscillation of duty and temperature, seconds above
// the protection temperature, mean fan power and the wall time of the run,
// and writes DIR/<scenario>.csv in the simulator's trace format
// (`velkor-sim plot DIR/cold-start.csv -o chart.svg` draws it).
//
// Each scenario runs in a child process of its own: the HAL's filter and the
// monitor's state are process-wide and start from zero, as in a new daemon.
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "figures.h"
#include "harness.h"

// vigild's code logs through syslog: the records are counted here instead.
extern "C" {
void vsyslog(int priority, const char* fmt, va_list ap) {
  if ((priority & LOG_PRIMASK) > LOG_INFO) return;  // the daemon's mask: debug is not logged
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  loop::note_log(priority & LOG_PRIMASK, buf);
}
void syslog(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsyslog(priority, fmt, ap);
  va_end(ap);
}
void __vsyslog_chk(int priority, int, const char* fmt, va_list ap) { vsyslog(priority, fmt, ap); }
void __syslog_chk(int priority, int, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsyslog(priority, fmt, ap);
  va_end(ap);
}
}

namespace {

using loop::disturbance;

const loop::scenario k_scenarios[] = {
    {"cold-start", "cold start at 25 C ambient"},
    {"ambient-step", "ambient 25 -> 40 C at 30 min", disturbance::ambient_step, 1800},
    {"fan-stall", "fan 1 stalls at 30 min", disturbance::fan_stall, 1800},
    {"sensor-dropout", "slot 0 sensor silent 20 s at 30 min", disturbance::sensor_dropout, 1800, 20},
    {"board-reset", "slot 0 held in reset at 30 min", disturbance::board_reset, 1800},
    {"vigild-restart", "vigild starts again at 30 min", disturbance::daemon_restart, 1800},
    {"liquid", "liquid cooling, 25 C ambient", disturbance::none, 0, 0, true},
    {"cold-quiet", "cold start, sensors without jitter", disturbance::none, 0, 0, false, true},
    {"restart-quiet", "vigild starts again at 30 min, no jitter", disturbance::daemon_restart, 1800, 0, false, true},
};

struct report {  // what a child sends back
  bool ok;
  char error[200];
  loop::figures f;
  loop::counts n;
  double wall_s;
};

void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  (void)std::fwrite(text.data(), 1, text.size(), f);
  (void)std::fclose(f);
}

report run_child(const loop::scenario& sc, const std::string& out_dir) {
  report r{};
  char tmpl[] = "/tmp/thermal-loop-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::snprintf(r.error, sizeof r.error, "mkdtemp failed");
    return r;
  }
  loop::run run;
  std::string err = loop::run_scenario(sc, tmpl, run);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);  // our own mkdtemp directory; a leftover is only untidy
  if (!err.empty()) {
    std::snprintf(r.error, sizeof r.error, "%s", err.c_str());
    return r;
  }
  write_file(out_dir + "/" + sc.name + ".csv", run.trace);
  r.ok = true;
  r.f = loop::compute(run, sc.what == disturbance::none ? 0 : sc.at);
  r.n = run.n;
  r.wall_s = run.loop_wall_s;
  return r;
}

// Runs the scenario in a child; false when it failed.
bool run_forked(const loop::scenario& sc, const std::string& out_dir, report& r) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    report mine = run_child(sc, out_dir);
    (void)!::write(fds[1], &mine, sizeof mine);
    ::_exit(mine.ok ? 0 : 1);
  }
  ::close(fds[1]);
  const bool got = ::read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  ::close(fds[0]);
  int status = 0;
  (void)::waitpid(pid, &status, 0);
  return got && r.ok;
}

void print_figures(const loop::scenario& sc, const report& r) {
  char settle[24];
  if (r.f.settle_s < 0) std::snprintf(settle, sizeof settle, "never");
  else std::snprintf(settle, sizeof settle, "%ld", r.f.settle_s);
  std::printf("%-15s %8s %9.2f %7d %8.2f %8.2f %6.1f %9ld %7.1f %8.1f %9.0f\n", sc.name, settle, r.f.overshoot,
              r.f.duty_pp, r.f.temp_pp, r.f.steady_temp, r.f.steady_duty, r.f.above_protect_s, r.f.fan_w,
              r.wall_s * 1000.0, static_cast<double>(loop::k_run_seconds) / r.wall_s);
}

void print_counts(const loop::scenario& sc, const report& r) {
  const loop::counts& n = r.n;
  std::printf("%-15s %6d %8d %8d %6d %7d %6d %8d %9d %7d  %-12s %s\n", sc.name, n.miner_stops, n.miner_restarts,
              n.overheat_entries, n.resets, n.reboots, n.e009, n.filter_refusals, n.fan_error_cycles, n.code_records,
              n.codes,
              sc.title);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_dir = "thermal-loop";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) out_dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [-o DIR]\n", argv[0]);
      return 2;
    }
  }
  (void)::mkdir(out_dir.c_str(), 0755);
  std::printf("vigild thermal control against the simulator's model: 3 boards, target 70 C, protect 85 C\n"
              "(overheat protection from 100 C), %ld simulated seconds per scenario; temperatures are the\n"
              "hottest board's true temperature; steady state = the last %ld s; settle = to within %.0f C.\n\n",
              loop::k_run_seconds, loop::k_steady_window_s, loop::k_settle_band);
  std::printf("%-15s %8s %9s %7s %8s %8s %6s %9s %7s %8s %9s\n", "scenario", "settle_s", "overshoot", "duty_pp",
              "temp_pp", "steady_C", "duty_%", ">protect", "fan_W", "wall_ms", "sim/wall");
  report reports[std::size(k_scenarios)] = {};
  int failed = 0;
  for (size_t i = 0; i < std::size(k_scenarios); ++i) {
    std::fflush(stdout);
    if (!run_forked(k_scenarios[i], out_dir, reports[i])) {
      std::printf("%-15s failed: %s\n", k_scenarios[i].name, reports[i].error);
      ++failed;
      continue;
    }
    print_figures(k_scenarios[i], reports[i]);
  }
  std::printf("\n%-15s %6s %8s %8s %6s %7s %6s %8s %9s %7s  %-12s %s\n", "scenario", "stops", "restarts", "overheat",
              "resets", "reboots", "E009", "filtered", "fan_error", "records", "codes", "what");
  for (size_t i = 0; i < std::size(k_scenarios); ++i)
    if (reports[i].ok) print_counts(k_scenarios[i], reports[i]);
  std::printf("\ntraces: %s/<scenario>.csv (velkor-sim plot <trace> -o chart.svg)\n", out_dir.c_str());
  return failed == 0 ? 0 : 1;
}

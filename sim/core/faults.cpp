// `velkor-sim inject <dir> <fault> [args]`: faults on command. The mining
// process's faults act at once (signals to the process); the others are
// written to /sim/faults, which the model applies at its next step (or
// inject applies once itself when no model runs). Every injection is
// journalled.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/journal.h"
#include "core/model.h"
#include "core/nominal.h"
#include "core/procs.h"

namespace velkor::sim {

namespace {

using args_t = std::vector<std::string>;

struct fault_ctx {
  const board& b;
  const args_t& a;  // the fault's own arguments
  kv_map& faults;
  std::string error;
};

bool index_arg(fault_ctx& c, size_t i, int max, int& out) {
  long v = i < c.a.size() ? to_long(c.a[i], -1) : -1;
  if (v < 0 || v > max) {
    c.error = "needs a " + std::string(max == 2 ? "slot 0-2" : "fan 0-1");
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

bool signal_miner(fault_ctx& c, int sig) {
  auto pids = find_by_name(c.b, "cgminer");
  if (pids.empty()) {
    c.error = "no mining process runs";
    return false;
  }
  for (pid_t p : pids) (void)::kill(p, sig);
  return true;
}

std::string stamp() {  // makes a repeated injection a new one
  using namespace std::chrono;
  return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

bool f_kill(fault_ctx& c) { return signal_miner(c, SIGKILL); }
bool f_hang(fault_ctx& c) { return signal_miner(c, SIGUSR1); }
bool f_zombie(fault_ctx& c) { return signal_miner(c, SIGUSR2); }

bool f_sensor(fault_ctx& c) {
  int s;
  if (!index_arg(c, 0, 2, s)) return false;
  std::string reads = c.a.size() > 1 ? c.a[1] : "forever";
  if (reads != "forever" && to_long(reads, 0) <= 0) {
    c.error = "sensor <slot> [reads|forever]";
    return false;
  }
  c.faults["sensor" + std::to_string(s)] = reads + "@" + stamp();
  return true;
}

bool f_fan_stall(fault_ctx& c) {
  int f;
  if (!index_arg(c, 0, 1, f)) return false;
  c.faults["fan" + std::to_string(f)] = "stall";
  return true;
}

bool f_fan_slow(fault_ctx& c) {
  int f;
  if (!index_arg(c, 0, 1, f)) return false;
  long pct = c.a.size() > 1 ? to_long(c.a[1], -1) : 40;
  if (pct < 0 || pct > 100) {
    c.error = "fan-slow <fan> [percent 0-100]";
    return false;
  }
  c.faults["fan" + std::to_string(f)] = "slow:" + std::to_string(pct);
  return true;
}

bool f_number(fault_ctx& c, const char* key, long fallback, long lo, long hi) {
  long v = c.a.empty() ? fallback : to_long(c.a[0], LONG_MIN);
  if (v < lo || v > hi) {
    c.error = std::string("needs a number for ") + key;
    return false;
  }
  c.faults[key] = std::to_string(v);
  return true;
}

bool f_psu_error(fault_ctx& c) { return !c.a.empty() && f_number(c, "psu_errors", 0, 0, 0xFFFFFFFFL); }
bool f_low_memory(fault_ctx& c) { return f_number(c, "mem_available", nominal::low_mem_available_kb, 0, 1L << 30); }
// The mining process's device time counts this much more, also after a
// restart, until `elapsed 0` or `clear` (so that a test reaches the health
// checks' gates without waiting half an hour).
bool f_elapsed(fault_ctx& c) { return !c.a.empty() && f_number(c, "elapsed_offset", 0, 0, 1L << 30); }

bool f_ambient(fault_ctx& c) {
  double v = c.a.empty() ? -1000 : to_double(c.a[0], -1000);
  if (v < -40 || v > 80) {
    c.error = "ambient <celsius -40..80>";
    return false;
  }
  c.faults["ambient"] = c.a[0];
  return true;
}

bool f_unplug(fault_ctx& c) {
  int s;
  if (!index_arg(c, 0, 2, s)) return false;
  c.faults["unplug" + std::to_string(s)] = "1";
  return true;
}

bool f_per_slot(fault_ctx& c, const char* key, long lo, long hi) {
  int s;
  if (!index_arg(c, 0, 2, s)) return false;
  long v = c.a.size() > 1 ? to_long(c.a[1], -1) : -1;
  if (v < lo || v > hi) {
    c.error = std::string(key) + " <slot> <" + std::to_string(lo) + "-" + std::to_string(hi) + ">";
    return false;
  }
  c.faults[key + std::to_string(s)] = std::to_string(v);
  return true;
}

bool f_chips(fault_ctx& c) { return f_per_slot(c, "chips", 0, 108); }
bool f_hashrate(fault_ctx& c) { return f_per_slot(c, "hashrate", 0, 100); }

bool f_pstore(fault_ctx& c) {
  c.faults["pstore"] = "1";
  return true;
}

bool f_clear(fault_ctx& c) {
  c.faults.clear();
  (void)::unlink(c.b.at(k_halted).c_str());     // a power-off ends with the faults
  (void)::unlink(c.b.at(k_rebooting).c_str());
  return true;
}

const struct {
  const char* name;
  bool (*fn)(fault_ctx&);
} k_faults_table[] = {
    {"miner-kill", f_kill},     {"miner-hang", f_hang},       {"miner-zombie", f_zombie},
    {"sensor", f_sensor},       {"fan-stall", f_fan_stall},   {"fan-slow", f_fan_slow},
    {"psu-error", f_psu_error}, {"ambient", f_ambient},       {"unplug", f_unplug},
    {"low-memory", f_low_memory}, {"chips", f_chips},         {"hashrate", f_hashrate},
    {"elapsed", f_elapsed},     {"pstore", f_pstore},         {"clear", f_clear},
};

// Whether a model holds the tree (its pid file is locked).
bool model_runs(const board& b) {
  int fd = ::open(b.at(k_model_pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

int inject_main(const std::vector<std::string>& args) {
  char real[PATH_MAX];
  if (!::realpath(args[0].c_str(), real) || !exists(std::string(real) + k_config)) {
    std::fprintf(stderr, "velkor-sim inject: %s is not a simulated board\n", args[0].c_str());
    return 1;
  }
  board b(real);
  ::setenv("VELKOR_ROOT", b.dir().c_str(), 1);
  args_t rest(args.begin() + 2, args.end());
  for (const auto& f : k_faults_table) {
    if (args[1] != f.name) continue;
    // Injections serialise on a lock file; the faults file itself is replaced
    // whole, so the model never reads half of it.
    std::string lock = b.at(k_faults) + ".lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
      std::fprintf(stderr, "velkor-sim inject: cannot lock %s\n", lock.c_str());
      if (fd >= 0) ::close(fd);
      return 1;
    }
    kv_map faults = read_kv(b.at(k_faults)).value_or(kv_map{});
    fault_ctx c{b, rest, faults, {}};
    bool ok = f.fn(c);
    if (ok) ok = replace_text(b.at(k_faults), format_kv(faults));
    ::close(fd);
    if (!ok) {
      std::fprintf(stderr, "velkor-sim inject %s: %s\n", f.name, c.error.empty() ? "failed" : c.error.c_str());
      return 1;
    }
    args_t journalled{"inject", f.name};
    journalled.insert(journalled.end(), rest.begin(), rest.end());
    (void)journal(b, "velkor-sim", journalled);
    if (!model_runs(b)) {
      machine_model m(b);  // nobody steps the model: show the fault in the files now
      (void)m.step(0.0);
    }
    return 0;
  }
  std::fprintf(stderr, "velkor-sim inject: unknown fault %s\n", args[1].c_str());
  return 2;
}

}  // namespace velkor::sim

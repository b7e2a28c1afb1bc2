// bench_vigild [SECONDS]: vigild's CPU time and resident memory while it
// supervises a healthy simulated machine (default 120 s, after a warm-up
// that covers its fan detection), measured from /proc, beside the same
// figures for the simulator's stand-ins it runs (the CPU of the children it
// waited for) and the board's other processes (the model, the mining
// process). What dominates: vigild's CPU per thread, and the commands it
// had the stand-ins run per minute, from the simulator's journal.
// Goals: under 1 % of one core on average, under 4 MiB resident.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "proc.h"
#include "support/sim_board.h"

using namespace std::chrono_literals;
using velkor::test::SimBoard;

namespace {

constexpr auto k_warm_up = 8s;            // fan detection and the first cycles
constexpr double k_goal_core_pct = 1.0;
constexpr double k_goal_rss_mib = 4.0;

// The CPU times are running totals since each process started, so a single snapshot says little;
// the report subtracts two of them by pid.
struct snapshot {
  std::map<pid_t, std::pair<std::string, benchproc::cpu_times>> procs;
};

// A process that ends between the listing and the reading of its times is simply left out.
snapshot take(const std::string& root) {
  snapshot s;
  for (pid_t p : benchproc::processes_of_root(root)) {
    benchproc::cpu_times t;
    if (benchproc::read_times(p, t)) s.procs[p] = {benchproc::comm(p), t};
  }
  return s;
}

// The launched process may not itself carry the name vigild, so the processes under the same root
// are searched next. The result is -1 when none matches.
pid_t find_vigild(const std::string& root, pid_t launched) {
  if (benchproc::comm(launched) == "vigild") return launched;
  for (pid_t p : benchproc::processes_of_root(root))
    if (benchproc::comm(p) == "vigild") return p;
  return -1;
}

// The journal's lines after `from` bytes, counted by command line (without the time).
std::map<std::string, int> commands(const std::string& journal, size_t from) {
  std::map<std::string, int> n;
  for (size_t p = from; p < journal.size();) {
    size_t nl = journal.find('\n', p);
    // A last line without its line end still counts; p then passes the end of the journal and the
    // loop stops.
    if (nl == std::string::npos) nl = journal.size();
    std::string line = journal.substr(p, nl - p);
    p = nl + 1;
    const size_t prog = line.find(' ');  // after the time
    if (prog == std::string::npos) continue;
    // The key is at most 72 characters, so longer commands that agree that far share a count. A
    // line "12.5 tool -x" is counted under "tool -x".
    ++n[line.substr(prog + 1, 72)];
  }
  return n;
}

// The sum and maximum come from the samples, while last keeps the newest full reading, including
// the kernel's own high-water mark, which can exceed the sampled maximum.
struct memory_stats {
  long samples = 0, sum_kb = 0, max_kb = 0;
  benchproc::memory last;
};

// For example, 0.3 s of CPU over 120 s prints as 150 ms/min and 0.250 % of one core.
void print_cpu_line(const char* what, double cpu_s, double wall_s) {
  std::printf("  %-44s %8.1f ms/min  %6.3f %% of one core\n", what, cpu_s * 1000.0 * 60.0 / wall_s,
              100.0 * cpu_s / wall_s);
}

void print_vigild(double self_s, double children_s, double wall_s, const memory_stats& m) {
  std::printf("vigild over %.0f s:\n", wall_s);
  print_cpu_line("vigild itself", self_s, wall_s);
  print_cpu_line("stand-ins and shells it ran (waited for)", children_s, wall_s);
  if (self_s > 0) std::printf("  ratio vigild / its stand-ins: %.2f\n", self_s / std::max(children_s, 1e-9));
  const double mean_mib = m.samples ? static_cast<double>(m.sum_kb) / m.samples / 1024.0 : 0;
  std::printf("  resident: mean %.2f MiB, max %.2f MiB, high-water %.2f MiB (anon %.2f, file %.2f MiB), %ld threads\n",
              mean_mib, static_cast<double>(m.max_kb) / 1024.0, static_cast<double>(m.last.hwm_kb) / 1024.0,
              static_cast<double>(m.last.anon_kb) / 1024.0, static_cast<double>(m.last.file_kb) / 1024.0,
              m.last.threads);
  std::printf("  proportional share (PSS, libraries split among their users): %.2f MiB\n",
              static_cast<double>(m.last.pss_kb) / 1024.0);
  // The CPU goal is judged on the average over the run, but the memory goal on the largest sample,
  // so one spike is enough to miss it.
  std::printf("  goal CPU < %.0f %% of one core: %s; goal resident < %.0f MiB: %s\n", k_goal_core_pct,
              100.0 * self_s / wall_s < k_goal_core_pct ? "met" : "MISSED", k_goal_rss_mib,
              static_cast<double>(m.max_kb) / 1024.0 < k_goal_rss_mib ? "met" : "MISSED");
}

void print_mappings(pid_t pid) {
  std::printf("vigild's resident memory by mapping (largest first):\n");
  int shown = 0;
  for (const auto& r : benchproc::rss_by_mapping(pid)) {
    if (shown++ == 8) break;
    std::printf("  %7.2f MiB rss  %7.2f MiB pss  %s\n", static_cast<double>(r.rss_kb) / 1024.0,
                static_cast<double>(r.pss_kb) / 1024.0, r.name.c_str());
  }
}

// Readings are paired by thread name, since thread_cpu carries no thread id. A thread whose name
// was absent at the start is charged with all its time.
void print_threads(pid_t pid, const std::vector<benchproc::thread_cpu>& before, double wall_s) {
  std::printf("vigild's threads (CPU over the run):\n");
  for (const auto& t : benchproc::threads(pid)) {
    double was = 0;
    for (const auto& b : before)
      if (b.name == t.name) was = b.self_s;
    print_cpu_line(t.name.c_str(), t.self_s - was, wall_s);
  }
}

void print_others(const snapshot& a, const snapshot& b, pid_t vigild, double wall_s) {
  std::map<std::string, double> by_comm;  // self + waited children, per command name
  for (const auto& [pid, v] : b.procs) {
    if (pid == vigild) continue;
    auto it = a.procs.find(pid);
    // A process that began during the run has no earlier entry and counts in full; one that ended
    // before the second snapshot is not in b and does not count.
    const double was = it == a.procs.end() ? 0 : it->second.second.self_s + it->second.second.children_s;
    by_comm[v.first] += v.second.self_s + v.second.children_s - was;
  }
  std::printf("the board's other processes (model and mining process, by name):\n");
  for (const auto& [name, s] : by_comm) print_cpu_line(name.c_str(), s, wall_s);
}

void print_commands(const std::string& journal, size_t from, double wall_s) {
  auto n = commands(journal, from);
  // The count comes first in the pair so that the reversed sort below puts the most frequent
  // commands on top.
  std::vector<std::pair<int, std::string>> rows;
  int total = 0;
  for (const auto& [k, c] : n) {
    rows.emplace_back(c, k);
    total += c;
  }
  std::sort(rows.rbegin(), rows.rend());
  std::printf("commands the stand-ins were asked to run (journal): %.1f per minute\n", total * 60.0 / wall_s);
  for (const auto& [c, k] : rows) std::printf("  %7.1f /min  %s\n", c * 60.0 / wall_s, k.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument ends in the usage message too.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
    return 2;
  }
  SimBoard board;
  board.run_model();
  auto& v = board.start_daemon("vigild");
  if (!v.wait_for_log("Detecting slots:", 30s)) {
    std::fprintf(stderr, "vigild did not start:\n%s\n", v.log().c_str());
    return 1;
  }
  std::this_thread::sleep_for(k_warm_up);
  const pid_t pid = find_vigild(board.dir(), v.pid());
  if (pid < 0) return 1;
  // The baselines for processes, threads and journal are taken together right before the clock
  // starts, after the warm-up, so the differences cover the same stretch.
  const snapshot before = take(board.dir());
  const auto threads_before = benchproc::threads(pid);
  const size_t journal_from = board.journal().size();
  const auto t0 = std::chrono::steady_clock::now();
  memory_stats mem;
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(1s);
    // A failed reading means the process is gone; the loop ends early and the check after it
    // reports this.
    if (!benchproc::read_memory(pid, mem.last)) break;
    ++mem.samples;
    mem.sum_kb += mem.last.rss_kb;
    mem.max_kb = std::max(mem.max_kb, mem.last.rss_kb);
  }
  // The measured time is used instead of the requested seconds, because the sleeps and the /proc
  // readings between them add up to more.
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const snapshot after = take(board.dir());
  // This check must come before the at() calls below, which would throw for a missing pid.
  if (!after.procs.count(pid) || !before.procs.count(pid)) {
    std::fprintf(stderr, "vigild ended during the run:\n%s\n", v.log().c_str());
    return 1;
  }
  const auto& a = before.procs.at(pid).second;
  const auto& b = after.procs.at(pid).second;
  print_vigild(b.self_s - a.self_s, b.children_s - a.children_s, wall_s, mem);
  // The mappings and threads are read live from /proc, so vigild must still be running at this
  // point.
  print_mappings(pid);
  print_threads(pid, threads_before, wall_s);
  print_others(before, after, pid, wall_s);
  print_commands(board.journal(), journal_from, wall_s);
  return 0;
}

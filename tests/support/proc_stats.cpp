// See proc_stats.h.
#include "support/proc_stats.h"

#include "support/process.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace velkor::test {

namespace {
// Returns the number after the first line that starts with `name`, so "VmRSS:\t 2048 kB" gives
// 2048: strtol skips the blanks and stops at the unit. A file that cannot be opened and a missing
// field both give -1.
long status_field(const std::string& status_path, const std::string& name) {
  FILE* f = std::fopen(status_path.c_str(), "r");
  if (!f) return -1;
  long value = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (name.compare(0, name.size(), line, std::min(name.size(), std::strlen(line))) == 0) {
      value = std::strtol(line + name.size(), nullptr, 10);
      break;
    }
  std::fclose(f);
  return value;
}

// Skips names that start with a dot, which drops "." and ".." from the count.
long count_entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  long n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}
}  // namespace

proc_stats read_proc_stats(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  proc_stats s;
  s.threads = status_field(base + "/status", "Threads:");
  s.rss_kb = status_field(base + "/status", "VmRSS:");
  s.fds = count_entries(base + "/fd");
  return s;
}

// A process that is gone reads as -1 threads, which also meets the condition and ends the wait at
// once.
proc_stats settled_stats(pid_t pid, long threads) {
  proc_stats s;
  (void)eventually([&] { return (s = read_proc_stats(pid)).threads <= threads; },
                   std::chrono::seconds(5));
  return s;
}

proc_stats quiet_stats(pid_t pid) {
  proc_stats last = read_proc_stats(pid);
  auto still_since = std::chrono::steady_clock::now();
  const auto end = still_since + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    proc_stats now = read_proc_stats(pid);
    // Resident memory is left out of the comparison, since it may move while the process is idle.
    // Each sample is compared with the one before it; a change seen at 100 ms moves the earliest
    // return to about 350 ms.
    if (now.threads != last.threads || now.fds != last.fds) still_since = std::chrono::steady_clock::now();
    last = now;
    if (std::chrono::steady_clock::now() - still_since >= std::chrono::milliseconds(250)) break;
  }
  return last;
}

std::string describe(const proc_stats& s) {
  return "threads " + std::to_string(s.threads) + ", fds " + std::to_string(s.fds) + ", rss " +
         std::to_string(s.rss_kb) + " kB";
}

}  // namespace velkor::test

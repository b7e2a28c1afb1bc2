// What /proc tells about a process: CPU times (its own and those of the
// children it waited for), resident memory, its threads, and whether its
// environment holds a given VELKOR_ROOT.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace benchproc {

struct cpu_times {
  double self_s = 0;      // utime + stime
  double children_s = 0;  // cutime + cstime: the children it waited for
};

struct memory {
  long rss_kb = 0, hwm_kb = 0, anon_kb = 0, file_kb = 0, threads = 0;
  long pss_kb = 0;  // resident pages shared with other processes counted by share
};

struct mapping_rss {
  std::string name;  // the mapped file, or [heap], [stack], [anon]
  long rss_kb = 0, pss_kb = 0;
};

struct thread_cpu {
  std::string name;
  double self_s = 0;
};

// false when the process is gone.
bool read_times(pid_t pid, cpu_times& out);
bool read_memory(pid_t pid, memory& out);
std::string comm(pid_t pid);
// Resident memory per mapped object, largest first.
std::vector<mapping_rss> rss_by_mapping(pid_t pid);
std::vector<thread_cpu> threads(pid_t pid);
// Every process whose environment holds VELKOR_ROOT=<root>.
std::vector<pid_t> processes_of_root(const std::string& root);

}  // namespace benchproc

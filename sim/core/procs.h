// The processes of one simulated board. Several trees may run on one host
// at once (parallel tests), so the stand-ins of pidof, killall and ps see
// only the processes whose environment names the same VELKOR_ROOT (and the
// zombies such a process leaves): a daemon of one test never finds or kills
// the mining process of another, nor any process of the host.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/tree.h"

namespace velkor::sim {

struct proc_info {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = '?';       // R, S, D, Z ... from /proc/<pid>/stat
  std::string comm;       // the process name
  std::string cmdline;    // arguments joined by blanks; empty for zombies
  long vsz_kb = 0;
};

// Reads one process; false when it is gone.
bool read_proc(pid_t pid, proc_info& out);

// Every process of the tree, in ascending pid order.
std::vector<proc_info> tree_processes(const board& b);

// Live (not zombie) processes of the tree named `name`, in descending pid order.
std::vector<pid_t> find_by_name(const board& b, const std::string& name);

// Whether `pid` runs (not a zombie) with the name `name`.
bool alive_as(pid_t pid, const std::string& name);

// Names of the threads of `pid`.
std::vector<std::string> thread_names(pid_t pid);

}  // namespace velkor::sim

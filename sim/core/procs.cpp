// Process scan scoped to one tree; see procs.h.
#include "core/procs.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace velkor::sim {

namespace {

// Finds the processes of one board by walking /proc: all_pids lists the numbers, read_stat takes
// name, state and parent, env_names_root decides membership, and read_details adds command line
// and memory size. tree_processes joins these steps and find_by_name filters its result. Nothing
// is cached, so a process may end between two reads; a failed read then drops it or leaves a field
// empty or zero.
std::string proc_file(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

// True when the environment of `pid` holds VELKOR_ROOT naming the tree.
bool env_names_root(pid_t pid, const std::string& root) {
  // The kernel shows the environment given at exec, so a later setenv marks only the programs
  // started afterwards. An unreadable file, as with another user's process, counts as no member.
  auto env = read_text(proc_file(pid, "environ"), 1 << 18);
  if (!env) return false;
  size_t pos = 0;
  while (pos < env->size()) {
    size_t end = env->find('\0', pos);
    if (end == std::string::npos) end = env->size();
    std::string_view e(env->data() + pos, end - pos);
    if (e.starts_with("VELKOR_ROOT=")) {
      std::string v(e.substr(12));
      while (v.size() > 1 && v.back() == '/') v.pop_back();
      if (v == root) return true;
      char real[4096];  // the same tree named another way (a symlink on the way)
      // The first VELKOR_ROOT entry decides. Only its value is resolved, so root must already be a
      // resolved path for a symlink to match.
      return ::realpath(v.c_str(), real) && root == real;
    }
    pos = end + 1;
  }
  return false;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long v = std::strtol(e->d_name, &end, 10);
    // The whole name must be a positive number: "12" passes, "self" and "1a" do not.
    if (end != e->d_name && *end == '\0' && v > 0) pids.push_back(static_cast<pid_t>(v));
  }
  ::closedir(d);
  // The binary searches in tree_processes rely on this order.
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

namespace {

// The name, state and parent from /proc/<pid>/stat: "pid (comm) state ppid ...",
// where comm may hold blanks and parentheses.
bool read_stat(pid_t pid, proc_info& out) {
  auto stat = read_text(proc_file(pid, "stat"), 4096);
  if (!stat) return false;
  // The last parenthesis ends the name, since the name may hold one itself. In "7 (sh) S 1" close
  // is 5, so the state is at 7 and the parent starts at 9.
  size_t open = stat->find('('), close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat->size()) return false;
  out.pid = pid;
  out.comm = stat->substr(open + 1, close - open - 1);
  out.state = (*stat)[close + 2];
  out.ppid = static_cast<pid_t>(to_long(std::string_view(*stat).substr(close + 4)));
  return true;
}

void read_details(proc_info& out) {
  auto cmd = read_text(proc_file(out.pid, "cmdline"), 4096).value_or("");
  while (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  out.cmdline = cmd;
  auto status = read_text(proc_file(out.pid, "status"), 8192).value_or("");
  size_t vm = status.find("VmSize:");
  // Zombies and kernel threads have no VmSize line and get 0.
  out.vsz_kb = vm == std::string::npos ? 0 : to_long(std::string_view(status).substr(vm + 7));
}

}  // namespace

bool read_proc(pid_t pid, proc_info& out) {
  if (!read_stat(pid, out)) return false;
  read_details(out);
  return true;
}

// Two passes: names and parents of every process, the environment only of
// the live ones, the details only of the board's own.
std::vector<proc_info> tree_processes(const board& b) {
  std::vector<proc_info> all, mine;
  for (pid_t p : all_pids()) {
    proc_info pi;
    if (read_stat(p, pi)) all.push_back(std::move(pi));
  }
  std::vector<pid_t> members;
  for (const auto& pi : all)
    if (pi.state != 'Z' && env_names_root(pi.pid, b.dir())) members.push_back(pi.pid);
  for (auto& pi : all) {
    // A zombie's environment reads as empty, so it joins the tree only through a live member as
    // its parent.
    bool in = std::binary_search(members.begin(), members.end(), pi.pid) ||
              (pi.state == 'Z' && std::binary_search(members.begin(), members.end(), pi.ppid));
    if (!in) continue;
    read_details(pi);
    mine.push_back(std::move(pi));
  }
  return mine;
}

std::vector<pid_t> find_by_name(const board& b, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& pi : tree_processes(b))
    if (pi.state != 'Z' && pi.comm == name) out.push_back(pi.pid);
  std::reverse(out.begin(), out.end());
  return out;
}

bool alive_as(pid_t pid, const std::string& name) {
  proc_info pi;
  return pid > 0 && read_proc(pid, pi) && pi.state != 'Z' && pi.comm == name;
}

std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A thread that ends meanwhile still adds an entry, with an empty name.
    auto c = read_text(dir + "/" + e->d_name + "/comm", 64).value_or("");
    if (!c.empty() && c.back() == '\n') c.pop_back();
    out.push_back(c);
  }
  ::closedir(d);
  return out;
}

}  // namespace velkor::sim

// /proc readers of the vigild benchmark; see proc.h.
#include "proc.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace benchproc {

namespace {

// An unreadable or vanished file gives an empty string, which the callers take as the process
// being gone. Files in /proc report no useful size, so the stream is copied to its end.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The kernel counts CPU time in clock ticks; at 100 per second, 250 ticks are 2.5 s. The rate is
// asked for once and kept.
double ticks() {
  static const double t = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return t;
}

// Fields 14..17 of a stat line (utime, stime, cutime, cstime), after the
// command name in parentheses (which may hold blanks).
bool parse_stat(const std::string& text, long f[4]) {
  // The name may contain parentheses itself, so only the last one surely ends it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  // Skipping the parenthesis and the blank puts the stream at field 3, the process state; eleven
  // words are dropped to reach field 14.
  std::istringstream in(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i <= 13; ++i) in >> skip;
  return static_cast<bool>(in >> f[0] >> f[1] >> f[2] >> f[3]);
}

// Returns 0 when the key is absent. strtol skips the padding and stops at the unit, so "VmRSS:
// 3120 kB" gives 3120; Threads is read the same way as a plain count.
long status_kb(const std::string& status, const char* key) {
  const size_t at = status.find(key);
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + std::strlen(key), nullptr, 10);
}

}  // namespace

bool read_times(pid_t pid, cpu_times& out) {
  long f[4];
  if (!parse_stat(slurp("/proc/" + std::to_string(pid) + "/stat"), f)) return false;
  out.self_s = static_cast<double>(f[0] + f[1]) / ticks();
  out.children_s = static_cast<double>(f[2] + f[3]) / ticks();
  return true;
}

bool read_memory(pid_t pid, memory& out) {
  const std::string s = slurp("/proc/" + std::to_string(pid) + "/status");
  if (s.empty()) return false;
  out.rss_kb = status_kb(s, "VmRSS:");
  out.hwm_kb = status_kb(s, "VmHWM:");
  out.anon_kb = status_kb(s, "RssAnon:");
  out.file_kb = status_kb(s, "RssFile:");
  out.threads = status_kb(s, "Threads:");
  // The leading line break ties the match to the start of a line, so "SwapPss:" cannot match. An
  // unreadable smaps_rollup leaves the share at 0 without failing the call.
  out.pss_kb = status_kb(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"), "\nPss:");
  return true;
}

std::vector<mapping_rss> rss_by_mapping(pid_t pid) {
  std::map<std::string, mapping_rss> by;
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps"));
  std::string line, name;
  while (std::getline(in, line)) {
    // Attribute lines can also begin with a hex digit, as "AnonHugePages:" does, but only a
    // mapping's header has a dash before its first blank.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode   path": the path is the sixth field, if any
      std::istringstream f(line);
      std::string skip;
      for (int i = 0; i < 5; ++i) f >> skip;
      std::getline(f >> std::ws, name);
      if (name.empty()) name = "[anon]";
      by[name].name = name;
    } else if (line.starts_with("Rss:")) {
      by[name].rss_kb += std::strtol(line.c_str() + 4, nullptr, 10);
    } else if (line.starts_with("Pss:")) {
      by[name].pss_kb += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  // The map is ordered by name, so its values are copied out to be sorted by size.
  std::vector<mapping_rss> out;
  for (auto& [k, v] : by) out.push_back(v);
  std::sort(out.begin(), out.end(), [](const mapping_rss& a, const mapping_rss& b) { return a.rss_kb > b.rss_kb; });
  return out;
}

std::string comm(pid_t pid) {
  std::string c = slurp("/proc/" + std::to_string(pid) + "/comm");
  if (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

std::vector<thread_cpu> threads(pid_t pid) {
  std::vector<thread_cpu> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    long f[4];
    const std::string t = dir + "/" + e->d_name;
    // A thread may end between the listing and this read; it is skipped.
    if (!parse_stat(slurp(t + "/stat"), f)) continue;
    std::string name = slurp(t + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    out.push_back({name, static_cast<double>(f[0] + f[1]) / ticks()});
  }
  ::closedir(d);
  return out;
}

std::vector<pid_t> processes_of_root(const std::string& root) {
  std::vector<pid_t> out;
  const std::string want = "VELKOR_ROOT=" + root;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    // Names that are not numbers give 0 here and are passed over.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string env = slurp("/proc/" + std::to_string(pid) + "/environ");
    for (size_t p = 0; p < env.size(); p = env.find('\0', p) + 1) {
      // The closing NUL is part of the comparison, so root /tmp/a does not match /tmp/ab. The
      // second test accepts a last entry without a NUL.
      if (env.compare(p, want.size() + 1, want + '\0') == 0 ||
          (env.compare(p, want.size(), want) == 0 && p + want.size() == env.size())) {
        out.push_back(pid);
        break;
      }
      // Without this break, npos + 1 would wrap to 0 and the scan would start over without end.
      if (env.find('\0', p) == std::string::npos) break;
    }
  }
  ::closedir(d);
  return out;
}

}  // namespace benchproc

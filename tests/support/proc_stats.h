// What the kernel says about a running process, for the resource tests:
// threads and resident memory from /proc/<pid>/status, open descriptors
// from /proc/<pid>/fd.
#pragma once

#include <sys/types.h>

#include <string>

namespace velkor::test {

struct proc_stats {
  long threads = -1;  // "Threads:"
  long fds = -1;      // entries of /proc/<pid>/fd
  long rss_kb = -1;   // "VmRSS:"
};

// The figures of `pid`; -1 in each that could not be read.
proc_stats read_proc_stats(pid_t pid);

// "threads 3, fds 7, rss 2048 kB"
std::string describe(const proc_stats& s);

}  // namespace velkor::test

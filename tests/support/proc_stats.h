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

// Whether resident memory tells leaks at all in this build: AddressSanitizer
// keeps freed memory in quarantine and ThreadSanitizer shadows every
// allocation, so there it only grows (LeakSanitizer reports leaks instead).
// The daemons under test are built with the same flags as the tests.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool k_rss_tells_leaks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool k_rss_tells_leaks = false;
#else
inline constexpr bool k_rss_tells_leaks = true;
#endif
#else
inline constexpr bool k_rss_tells_leaks = true;
#endif

// A sanitizer build, whose programs start threads and answer many times
// slower: capacity and latency figures hold for the normal build only.
inline constexpr bool k_sanitized = !k_rss_tells_leaks;

// The figures of `pid`; -1 in each that could not be read.
proc_stats read_proc_stats(pid_t pid);

// The figures once at most `threads` threads run (connection threads have
// ended), or the last ones read when that does not happen within 5 s.
proc_stats settled_stats(pid_t pid, long threads);

// The figures once threads and descriptors have kept still for 250 ms (a
// sanitizer's runtime may start a thread of its own late), at most 5 s.
proc_stats quiet_stats(pid_t pid);

// "threads 3, fds 7, rss 2048 kB"
std::string describe(const proc_stats& s);

}  // namespace velkor::test

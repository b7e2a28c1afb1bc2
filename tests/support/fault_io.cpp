/*
 * Wraps the I/O table so that one chosen call fails while the calls around it go through to the
 * real functions. The wrappers ask should_fail, which keeps a single count across the selected
 * operations. That state is global, so only one FailNth should be alive at a time.
 */
#include "support/fault_io.h"

#include <dirent.h>

#include <cerrno>

namespace velkor::test {

namespace {
std::atomic<int> g_n{0};
std::atomic<int> g_calls{0};
std::atomic<unsigned> g_which{0};

// Operations outside the mask are neither counted nor failed. With n = 2 and reads and writes
// chosen, an open is ignored, the first read is call 1, the next write fails as call 2, and call 3
// works again.
bool should_fail(unsigned op) {
  if (!(g_which.load() & op)) return false;
  int c = ++g_calls;
  if (c == g_n.load()) {
    errno = EIO;
    return true;
  }
  return false;
}

int f_open(const char* p, int f, mode_t m) {
  return should_fail(FAULT_OPEN) ? -1 : io::posix().open(p, f, m);
}
ssize_t f_read(int fd, void* b, size_t n) {
  return should_fail(FAULT_READ) ? -1 : io::posix().read(fd, b, n);
}
ssize_t f_write(int fd, const void* b, size_t n) {
  return should_fail(FAULT_WRITE) ? -1 : io::posix().write(fd, b, n);
}
int f_close(int fd) {
  int r = io::posix().close(fd);  // the descriptor is released either way
  return should_fail(FAULT_CLOSE) ? -1 : r;
}
int f_rename(const char* a, const char* b) {
  return should_fail(FAULT_RENAME) ? -1 : io::posix().rename(a, b);
}
int f_system(const char* c) { return should_fail(FAULT_SYSTEM) ? -1 : io::posix().system(c); }
FILE* f_popen(const char* c, const char* m) {
  return should_fail(FAULT_POPEN) ? nullptr : io::posix().popen(c, m);
}
int f_exec(const io::exec_spec& s) { return should_fail(FAULT_EXEC) ? -1 : io::posix().exec(s); }
// pclose has no fault bit and goes straight to the real function.
const io::ops k_fault = {f_open,   f_read,  f_write,            f_close, f_rename,
                         f_system, f_popen, io::posix().pclose, f_exec};
}  // namespace

FailNth::FailNth(int n, unsigned which) {
  g_calls = 0;
  g_n = n;
  // The counters are set before the mask and the table, so counting starts from zero.
  g_which = which;
  io::set(&k_fault);
}
FailNth::~FailNth() {
  io::set(nullptr);
  g_which = 0;
}
int FailNth::calls() const { return g_calls.load(); }
// A fault loop can stop at the first n for which this is false, as the operation then finished in
// fewer than n calls.
bool FailNth::fired() const { return g_calls.load() >= g_n.load(); }

int open_fd_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n - 3;  // ".", ".." and the directory's own descriptor
}

}  // namespace velkor::test

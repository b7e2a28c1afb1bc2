// Default table of operations and the file helpers on top of it; see io.h.
#include "root/io.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "root/root.h"

namespace velkor::io {

namespace {
// O_CLOEXEC is added here for every caller, so descriptors opened through the table don't leak
// into the programs started by system, popen or exec.
int posix_open(const char* p, int f, mode_t m) { return ::open(p, f | O_CLOEXEC, m); }
ssize_t posix_read(int fd, void* b, size_t n) { return ::read(fd, b, n); }
ssize_t posix_write(int fd, const void* b, size_t n) { return ::write(fd, b, n); }
int posix_close(int fd) { return ::close(fd); }
int posix_rename(const char* a, const char* b) { return ::rename(a, b); }
int posix_system(const char* c) { return ::system(c); }
FILE* posix_popen(const char* c, const char* m) { return ::popen(c, m); }
int posix_pclose(FILE* f) { return ::pclose(f); }

// fork + execvp with the standard streams set up; async-signal-safe calls
// only between fork and exec.
int posix_exec(const exec_spec& spec) {
  // Without this check av[0] would be the terminating null pointer, and execvp would have no
  // program name.
  if (spec.argv.empty()) return -1;
  // Built before the fork because allocating memory in the child is not async-signal-safe. The
  // pointers refer to the strings in spec.argv and own nothing.
  std::vector<char*> av;
  for (const auto& a : spec.argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  int in[2];
  // Close-on-exec matters for the write end: a program that inherited it would hold its own
  // standard input open and never see the end of it. The copies made by dup2 don't carry the flag,
  // so streams 0 to 2 survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(in[0]);
    ::close(in[1]);
    if (devnull >= 0) ::close(devnull);
    return -1;
  }
  if (pid == 0) {
    if (!spec.wait && ::fork() != 0) ::_exit(0);  // detach: the grandchild runs it
    int out = spec.stdout_fd >= 0 ? spec.stdout_fd : devnull;
    ::dup2(in[0], 0);
    // With neither a given descriptor nor /dev/null, the program keeps the output streams it
    // inherited.
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execvp(av[0], av.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (devnull >= 0) ::close(devnull);
  if (!spec.stdin_text.empty()) {
    // A program that exits without reading its input would otherwise kill this process with
    // SIGPIPE. While the signal is ignored, write fails instead and the loop ends.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    std::string_view rest = spec.stdin_text;
    while (!rest.empty()) {
      ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::signal(SIGPIPE, old);
  }
  ::close(in[1]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return -1;
  // Here the status is that of the intermediate child, not of the program, which runs on in the
  // grandchild.
  if (!spec.wait) return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
  // 127 is what the child exits with when execvp fails, so it is reported as -1. A program that
  // itself exits with 127 looks the same.
  if (WIFEXITED(st)) return WEXITSTATUS(st) == 127 ? -1 : WEXITSTATUS(st);
  // A program killed by signal 9 gives 137.
  return 128 + WTERMSIG(st);
}

const ops k_posix = {posix_open,   posix_read,   posix_write,  posix_close, posix_rename,
                     posix_system, posix_popen,  posix_pclose, posix_exec};
// Only the pointer is stored, so a table passed to set must live as long as it is in use. The
// release store and acquire load make its contents visible to other threads along with the
// pointer.
std::atomic<const ops*> g_table{&k_posix};
}  // namespace

const ops& posix() { return k_posix; }
const ops& get() { return *g_table.load(std::memory_order_acquire); }
void set(const ops* t) { g_table.store(t ? t : &k_posix, std::memory_order_release); }

unique_fd open(std::string_view path, int flags, mode_t mode) {
  return unique_fd(get().open(root_path(path).c_str(), flags, mode));
}

std::optional<std::string> read_file(std::string_view path, size_t limit) {
  unique_fd fd = open(path, O_RDONLY);
  if (!fd) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    // Never asks for more than the limit leaves: with a limit of 5000, the reads ask for at most
    // 4096 and then, after a full read, 904 bytes. A longer file is cut there without an error.
    ssize_t n = get().read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = get().write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // No progress on non-empty data counts as failure, since retrying could loop forever.
    if (n == 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_file(std::string_view path, std::string_view data, int flags, mode_t mode) {
  unique_fd fd = open(path, flags, mode);
  return fd && write_all(fd.get(), data);
}

bool append_file(std::string_view path, std::string_view data, mode_t mode) {
  unique_fd fd = open(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (!fd) return false;
  // One write of the whole line, so concurrent appenders never interleave.
  ssize_t n;
  do n = get().write(fd.get(), data.data(), data.size());
  while (n < 0 && errno == EINTR);
  // A short write is reported as failure rather than continued, because the rest could land after
  // another appender's line.
  return n == static_cast<ssize_t>(data.size());
}

bool write_file_atomic(std::string_view path, std::string_view data, mode_t mode) {
  const std::string real = root_path(path);
  struct stat st {};
  const bool existed = ::stat(real.c_str(), &st) == 0;
  // The temporary name sits next to the target because rename cannot cross file systems.
  std::string tmp = real + ".tmpXXXXXX";
  int raw = ::mkstemp(tmp.data());
  if (raw < 0) return false;
  ::fcntl(raw, F_SETFD, FD_CLOEXEC);
  unique_fd fd(raw);
  bool ok = write_all(fd.get(), data);
  if (ok) {
    (void)::fchmod(fd.get(), existed ? (st.st_mode & 07777) : mode);
    if (existed) (void)!::fchown(fd.get(), st.st_uid, st.st_gid);  // keep the owner where we may
    // The content must reach the disk before the rename; otherwise a power cut could leave the new
    // name on incomplete data.
    ok = ::fsync(fd.get()) == 0;
  }
  // The close stands before the && so that it runs even after a failed write. release() keeps
  // unique_fd from closing the descriptor a second time.
  ok = (get().close(fd.release()) == 0) && ok;
  if (ok) ok = get().rename(tmp.c_str(), real.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  std::string dir = real.substr(0, real.find_last_of('/') + 1);
  if (dir.empty()) dir = ".";
  // Failure from here on doesn't change the return value, as the new content is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

int run(const std::string& cmd) { return get().system(cmd.c_str()); }

int exec(const exec_spec& spec) { return get().exec(spec); }

// A command that prints nothing gives an empty string, not nullopt, and its exit status is
// dropped.
std::optional<std::string> first_line(const std::string& cmd) {
  unique_pipe p(get().popen(cmd.c_str(), "r"));
  if (!p) return std::nullopt;
  std::string line;
  int c;
  while ((c = std::fgetc(p.get())) != EOF && c != '\n') line += static_cast<char>(c);
  // Drain the rest so the command is not killed by SIGPIPE half-way.
  while (c != EOF) c = std::fgetc(p.get());
  (void)p.close();
  return line;
}

}  // namespace velkor::io

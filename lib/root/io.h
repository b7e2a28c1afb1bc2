// The one table of operations through which the system touches files and
// runs commands, on top of the root mapping.
//
// Production code calls the helpers below; tests swap the table (io::set) to
// record calls or to make the Nth call fail. Paths given to the helpers are
// absolute board paths: the helpers map them below VELKOR_ROOT. The table's
// own entries receive paths that are already mapped.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::io {

// A program run without a shell: outside input passed as arguments can never
// change what runs.
struct exec_spec {
  std::vector<std::string> argv;   // argv[0] found on PATH unless it holds a '/'
  std::string stdin_text;          // written to the program's standard input
  int stdout_fd = -1;              // standard output (and error) go here; /dev/null if < 0
  bool wait = true;                // false: start it and return 0 (the child is reaped later)
};

struct ops {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*write)(int fd, const void* buf, size_t len);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*system)(const char* cmd);
  FILE* (*popen)(const char* cmd, const char* mode);
  int (*pclose)(FILE* f);
  int (*exec)(const exec_spec& spec);  // exit status (128+signal), -1 if it could not run
};

const ops& posix();      // the real system calls
const ops& get();        // the table in force
void set(const ops* t);  // nullptr restores posix(); for tests

// Owns a descriptor; closes it through the table.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~unique_fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) (void)io::get().close(fd_);  // nothing to do about a failed close
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Owns a popen stream; pclose through the table.
class unique_pipe {
 public:
  explicit unique_pipe(FILE* f) : f_(f) {}
  unique_pipe(const unique_pipe&) = delete;
  unique_pipe& operator=(const unique_pipe&) = delete;
  ~unique_pipe() { close(); }
  FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  int close() {  // returns the pclose status, -1 if not open
    if (!f_) return -1;
    int st = io::get().pclose(f_);
    f_ = nullptr;
    return st;
  }

 private:
  FILE* f_;
};

// open() of an absolute board path, mapped below the root.
unique_fd open(std::string_view path, int flags, mode_t mode = 0644);

// Reads the whole file (up to `limit` bytes) or nothing when it cannot be read.
std::optional<std::string> read_file(std::string_view path, size_t limit = 1 << 20);

// Writes all of `data` to an open descriptor, retrying short writes.
bool write_all(int fd, std::string_view data);

// Opens with `flags` (O_WRONLY|O_CREAT|O_TRUNC by default) and writes `data`.
bool write_file(std::string_view path, std::string_view data,
                int flags = O_WRONLY | O_CREAT | O_TRUNC, mode_t mode = 0644);

// Appends `data` in one write (O_APPEND), creating the file with `mode`.
bool append_file(std::string_view path, std::string_view data, mode_t mode = 0644);

// Replaces the file so that a power cut leaves the old content or the new:
// a temporary file in the same directory, the original's mode and owner
// kept (`mode` for a new file), flushed to disk, renamed over the original.
bool write_file_atomic(std::string_view path, std::string_view data, mode_t mode = 0644);

// Runs a program with arguments and no shell (see exec_spec); returns its
// exit status, or -1 when it could not be started.
int exec(const exec_spec& spec);

// Runs a fixed command line through the shell; returns the system() status.
int run(const std::string& cmd);

// Runs a fixed command line and returns its first output line without the
// newline, or nothing when the command could not be started.
std::optional<std::string> first_line(const std::string& cmd);

}  // namespace velkor::io

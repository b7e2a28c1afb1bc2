// One-value files: the sysfs style of the GPIO, fan, temperature and supply
// drivers. Every call opens the file, does exactly one read or one write and
// closes it, through the I/O table and the root mapping. No state, no lock:
// any thread may call them at any time.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "root/io.h"
#include "root/root.h"
#include "utils/text.h"
#include "velkor.h"

using namespace velkor;

namespace {

int stat_mode(const char* path, mode_t* mode) {
  if (!path) return -1;
  struct stat st {};
  if (::stat(root_path(path).c_str(), &st) != 0) return -1;
  *mode = st.st_mode;
  return 0;
}

// read() and write() may be interrupted before they move a byte; that is not
// a second read or write.
ssize_t read_once(int fd, void* buf, size_t len) {
  ssize_t n;
  do n = io::get().read(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t write_once(int fd, const void* buf, size_t len) {
  ssize_t n;
  do n = io::get().write(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

extern "C" int file_exist(const char* filename) noexcept {
  mode_t m;
  return stat_mode(filename, &m) == 0 ? 1 : 0;
}

extern "C" int dir_exist(const char* dirname) noexcept {
  mode_t m;
  return stat_mode(dirname, &m) == 0 && S_ISDIR(m) ? 1 : 0;
}

extern "C" int file_read(const char* file, char* data, int len) noexcept {
  if (!file || !data || len < 0) return -1;
  io::unique_fd fd = io::open(file, O_RDONLY);
  if (!fd) {
    _log(LOG_ERR, "Failed to open file: %s", file);
    return -1;
  }
  ssize_t n = read_once(fd.get(), data, static_cast<size_t>(len));
  if (n < 0) {
    _log(LOG_ERR, "Failed to read file: %s", file);
    return -1;
  }
  return static_cast<int>(n);
}

extern "C" int file_write(const char* file, const char* data, int len) noexcept {
  if (!file || !data || len < 0) return -1;
  // No O_TRUNC: sysfs and procfs targets take the bytes written, and a
  // shorter write leaves the old tail of a regular file in place.
  io::unique_fd fd = io::open(file, O_WRONLY | O_CREAT, 0644);
  if (!fd) {
    _log(LOG_ERR, "Failed to open file: %s", file);
    return -1;
  }
  ssize_t n = write_once(fd.get(), data, static_cast<size_t>(len));
  if (n < 0) {
    _log(LOG_ERR, "Failed to write file: %s", file);
    return -1;
  }
  return static_cast<int>(n);
}

extern "C" int file_read_str(const char* file, char* result, int max_len) noexcept {
  if (!result || max_len < 1) return -1;
  int n = file_read(file, result, max_len - 1);
  if (n < 0) return n;
  result[n] = '\0';
  if (n > 0 && result[n - 1] == '\n') result[n - 1] = '\0';
  return 0;
}

extern "C" int file_write_str(const char* file, const char* result, int len) noexcept {
  return file_write(file, result, len);
}

extern "C" int file_read_long(const char* file, int* val) noexcept {
  if (!val) return -1;
  char buf[1024] = {};
  if (file_read_str(file, buf, sizeof buf) < 0) return -1;
  *val = auto_number(buf);
  return 0;
}

extern "C" int file_read_positive_long(const char* file) noexcept {
  int v = 0;
  if (file_read_long(file, &v) < 0 || v < 0) return -1;
  return v;
}

extern "C" int file_write_long(const char* file, int val) noexcept {
  char buf[1024] = {};
  int n = std::snprintf(buf, sizeof buf, "%d\n", val);
  return file_write_str(file, buf, n);
}

extern "C" int log_to_file(const char* file, const char* fmt, ...) noexcept {
  if (!file || !fmt) return -1;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat(fmt, ap);
  va_end(ap);
  try {
    // One write of the whole text, so concurrent appenders never interleave.
    return io::append_file(file, text) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

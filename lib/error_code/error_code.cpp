// The error-code registry: an active code is a file under /tmp/error_code/
// named by the code (".<code>" when hidden) holding one line about its latest
// occurrence. The directory is the state shared between processes; each
// process keeps its own bookkeeping in g_runtime_error.
//
// Threads: no lock is taken. load_error_codes writes the visible list and
// record_error_code_twice_in_time the twice-in-time list; a program calling
// either from several threads serialises those calls itself.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "root/io.h"
#include "root/root.h"
#include "utils/text.h"
#include "velkor.h"

using namespace velkor;

struct runtime_error g_runtime_error;

namespace {

constexpr const char* k_dir = "/tmp/error_code/";
constexpr int k_capacity = 256;
constexpr size_t k_reason_size = 1024;

std::string code_path(int code, bool hide) {
  return std::string(k_dir) + (hide ? "." : "") + std::to_string(code);
}

// mkdir -p of the directory below the root; failures show at the open.
void make_dir() {
  std::string dir = root_path(k_dir);
  for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos) {
    dir[pos] = '\0';
    (void)::mkdir(dir.c_str(), 0755);  // EEXIST is the common case
    dir[pos] = '/';
  }
}

std::string local_time_text() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  char buf[32] = "";
  if (::localtime_r(&now, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The common step: the file is removed and made again, empty, then written
// with its one line in one write. Recording never fails towards the caller.
void record(int code, bool hide, const char* reason, va_list ap) {
  const std::string path = code_path(code, hide);
  make_dir();
  (void)::unlink(root_path(path).c_str());  // missing is fine
  io::unique_fd fd = io::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (!reason) return;
  char text[k_reason_size];
  std::vsnprintf(text, sizeof text, reason, ap);
  if (fd) {
    std::string line = local_time_text() + "|" + std::to_string(error_code_get_level(code)) +
                       "|" + std::to_string(code) + "|" + text + "\n";
    (void)io::write_all(fd.get(), line);  // not the caller's concern if it fails
  }
  _log(LOG_ERR, "%sErrorCode[%d]: %s", hide ? "." : "", code, text);
}

// The index of the code in the twice-in-time list; a new code takes the next
// free entry, or, with the list full, the entry seen longest ago.
int remember(int code, bool* known) {
  runtime_error& re = g_runtime_error;
  int n = re.hide_count < 0 ? 0 : (re.hide_count > k_capacity ? k_capacity : re.hide_count);
  for (int i = 0; i < n; ++i) {
    if (re.hide_errors[i] == code) {
      *known = true;
      return i;
    }
  }
  *known = false;
  int slot = n;
  if (n == k_capacity) {
    slot = 0;
    for (int i = 1; i < n; ++i)
      if (re.last_time[i] < re.last_time[slot]) slot = i;
  } else {
    re.hide_count = n + 1;
  }
  re.hide_errors[slot] = code;
  return slot;
}

}  // namespace

extern "C" int record_error_code(int code, const char* reason, ...) noexcept {
  va_list ap;
  va_start(ap, reason);
  try {
    record(code, false, reason, ap);
  } catch (...) {
  }
  va_end(ap);
  return 0;
}

extern "C" int record_error_code_twice_in_time(int code, int time, const char* reason,
                                               ...) noexcept {
  bool known = false;
  int i = remember(code, &known);
  bool hide = !known || get_boot_time() - g_runtime_error.last_time[i] >= time;
  va_list ap;
  va_start(ap, reason);
  try {
    record(code, hide, reason, ap);
  } catch (...) {
  }
  va_end(ap);
  g_runtime_error.last_time[i] = get_boot_time();
  return 0;
}

extern "C" int find_error_code(int code) noexcept {
  return file_exist(code_path(code, false).c_str());
}

extern "C" int find_hide_error_code(int code) noexcept {
  return file_exist(code_path(code, true).c_str());
}

extern "C" int remove_error_code(int code) noexcept {
  const std::string path = code_path(code, false);
  if (file_exist(path.c_str()) && ::unlink(root_path(path).c_str()) == 0)
    _log(LOG_ERR, "ErrorCode[%d]: removed", code);
  return 0;
}

extern "C" int load_error_codes(void) noexcept {
  runtime_error& re = g_runtime_error;
  re.count = 0;
  std::string cmd = "ls -1 /tmp/error_code/ 2> /dev/null";
  if (root_is_set()) cmd = "ls -1 " + shell_quote(root_path(k_dir)) + " 2> /dev/null";
  io::unique_pipe p(io::get().popen(cmd.c_str(), "re"));
  if (!p) {
    _log(LOG_ERR, "Failed to execute command: %s", cmd.c_str());
    return -1;
  }
  // Beyond 256 files the rest are not listed: the array holds no more.
  char line[512];
  while (std::fgets(line, sizeof line, p.get()))
    if (re.count < k_capacity) re.errors[re.count++] = auto_number(line);
  return 0;
}

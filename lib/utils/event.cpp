// Event lines: "<time>|<code>|<action>|cgminer|<cause>\n" appended to an
// event file in one write, then the file systems are flushed so that the
// event survives a reboot that follows at once. The time text is made per
// call (ctime_r), so two threads logging at the same moment keep their own.
// No shell is involved: the cause is written byte for byte.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "root/io.h"
#include "velkor.h"

using namespace velkor;

namespace {
constexpr size_t k_line_size = 512;  // the line is cut at 511 characters
constexpr size_t k_time_size = 64;
}  // namespace

extern "C" int log_event(const char* code, const char* action, const char* cause,
                         const char* logfile) noexcept {
  if (!code || !action || !cause || !logfile) return -1;
  char stamp[k_time_size] = {};
  time_t now = ::time(nullptr);
  if (!::ctime_r(&now, stamp)) return -1;
  stamp[std::strcspn(stamp, "\n")] = '\0';

  char line[k_line_size + 1];  // room for the newline after a cut line
  int n = std::snprintf(line, k_line_size, "%s|%s|%s|cgminer|%s", stamp, code, action, cause);
  if (n < 0) return -1;
  size_t len = std::min(static_cast<size_t>(n), k_line_size - 1);
  line[len++] = '\n';
  bool ok;
  try {
    ok = io::append_file(logfile, std::string_view(line, len));
  } catch (...) {
    ok = false;
  }
  ::sync();
  return ok ? 0 : -1;
}

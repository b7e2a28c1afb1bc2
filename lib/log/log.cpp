// _log and _assert: the library's thin syslog wrapper and its fatal assertion.
// The identity of the records is the one the linking program chose (openlog).
#include <signal.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "velkor.h"

extern "C" void _log(int priority, const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  vsyslog(priority, fmt, ap);
  va_end(ap);
}

extern "C" void _assert(const char* func, int line, const char* condition, const char* fmt,
                        ...) noexcept {
  char msg[1024] = "";
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);

  syslog(LOG_ERR, "=================Assert=================");
  syslog(LOG_ERR, "%s-%d:(%s)", func, line, condition);
  syslog(LOG_ERR, "%s", msg);
  syslog(LOG_ERR, "========================================");

  std::printf("=================Assert=================\n");
  std::printf("%s-%d:(%s)\n", func, line, condition);
  std::printf("%s", msg);
  std::printf("\n========================================\n");
  std::fflush(stdout);

  raise(SIGQUIT);
  std::abort();
}

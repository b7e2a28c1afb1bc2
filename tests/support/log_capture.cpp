// Syslog capture for tests; see log_capture.h. The C library's functions are
// replaced by definitions in the test program itself, which the dynamic and
// static linker both prefer for calls made from the program and from the
// statically linked library.
#include "support/log_capture.h"

#include <dlfcn.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace velkor::test {
namespace {
std::mutex g_mu;
bool g_active = false;
std::vector<LogRecord> g_records;

using vsyslog_fn = void (*)(int, const char*, va_list);

// Without a capture alive, records go to the C library's syslog.
void record(int priority, const char* fmt, va_list ap) {
  std::unique_lock<std::mutex> lock(g_mu);
  if (!g_active) {
    lock.unlock();
    static auto real = reinterpret_cast<vsyslog_fn>(::dlsym(RTLD_NEXT, "vsyslog"));
    if (real) real(priority, fmt, ap);
    return;
  }
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  g_records.push_back({LOG_PRI(priority), buf});
}
}  // namespace

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_records.clear();
  g_active = true;
}
LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_active = false;
  g_records.clear();
}
std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_records;
}
void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_records.clear();
}
bool LogCapture::has(int priority, std::string_view text) const {
  for (const LogRecord& r : records())
    if (r.priority == priority && r.text == text) return true;
  return false;
}

std::string LogCapture::text() const {
  std::string out;
  for (const LogRecord& r : records()) out += r.text + "\n";
  return out;
}
int LogCapture::count(std::string_view needle) const {
  const std::string all = text();
  int n = 0;
  for (size_t p = 0; !needle.empty() && (p = all.find(needle, p)) != std::string::npos; p += needle.size()) ++n;
  return n;
}
bool LogCapture::wait_for(std::string_view needle, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (contains(needle)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return contains(needle);
}

}  // namespace velkor::test

extern "C" {
void vsyslog(int priority, const char* fmt, va_list ap) { velkor::test::record(priority, fmt, ap); }
void syslog(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  velkor::test::record(priority, fmt, ap);
  va_end(ap);
}
// The fortified forms, for builds with _FORTIFY_SOURCE.
void __vsyslog_chk(int priority, int, const char* fmt, va_list ap) {
  velkor::test::record(priority, fmt, ap);
}
void __syslog_chk(int priority, int, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  velkor::test::record(priority, fmt, ap);
  va_end(ap);
}
}

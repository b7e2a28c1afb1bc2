// The root mapping and the settings; see root.h.
#include "root/root.h"

#include <syslog.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace velkor {

namespace {
// An unset variable and an empty one look the same to callers. The view points into the
// environment, so it must not be kept across a change to that variable.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// These paths describe the running processes and are left unmapped by root_path. "/proc/self/fd"
// and "/proc/123/stat" match, "/proc/cpuinfo" and "/proc/12ab" don't.
bool is_per_process_proc(std::string_view p) {
  if (!p.starts_with("/proc/")) return false;
  std::string_view rest = p.substr(6);
  if (rest.starts_with("self/") || rest == "self" || rest.starts_with("thread-self")) return true;
  size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  return i > 0 && (i == rest.size() || rest[i] == '/');
}
}  // namespace

std::string root_prefix() {
  std::string r(env("VELKOR_ROOT"));
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // A root of "/" means no mapping, the same as an unset variable.
  if (r == "/") r.clear();
  return r;
}

bool root_is_set() { return !root_prefix().empty(); }

std::string root_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || is_per_process_proc(path)) return std::string(path);
  std::string r = root_prefix();
  if (r.empty()) return std::string(path);
  // Makes a second mapping harmless. The test for '/' keeps whole names apart: with root "/tmp/r",
  // "/tmp/r/etc" stays as it is, but "/tmp/root" becomes "/tmp/r/tmp/root".
  if (path.starts_with(r) && (path.size() == r.size() || path[r.size()] == '/'))
    return std::string(path);  // already mapped
  r.append(path);
  return r;
}

std::string unroot_path(std::string_view path) {
  std::string r = root_prefix();
  if (!r.empty() && path.starts_with(r) && (path.size() == r.size() || path[r.size()] == '/')) {
    std::string rest(path.substr(r.size()));
    return rest.empty() ? "/" : rest;
  }
  return std::string(path);
}

bool setting_foreground() { return env("VELKOR_FOREGROUND") == "1"; }

std::string setting_iface() {
  std::string_view v = env("VELKOR_IFACE");
  return v.empty() ? std::string("eth0") : std::string(v);
}

int setting_farlink_port() {
  std::string_view v = env("VELKOR_FARLINK_PORT");
  int port = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
  // The whole text must be a number from 1 to 65535: "80x", "0" and "70000" all give the default.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || port <= 0 || port > 65535)
    return 8889;
  return port;
}

void open_log(const char* ident, int options, int facility) {
  if (setting_foreground()) options |= LOG_PERROR;
  openlog(ident, options, facility);
  // Messages at debug level are dropped by this mask, in the foreground too.
  setlogmask(LOG_UPTO(LOG_INFO));
}

void open_log(const char* ident) { open_log(ident, LOG_PID, LOG_DAEMON); }

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it's
// becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace velkor

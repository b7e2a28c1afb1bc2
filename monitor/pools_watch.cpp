// The pools change watch; see pools_watch.h.
//
// The pool monitor thread owns its inotify instance and nothing else; what it
// shares with the other threads is the pools event file, to which each event
// is one appended line.
#include "pools_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "monitor.h"
#include "root/io.h"
#include "root/root.h"
#include "velkor.h"

namespace vigil {

namespace {
constexpr const char* k_pools_file = "/etc/config/pools";
constexpr const char* k_snapshot = "/data/logs/pools";
constexpr const char* k_compared = "/data/logs/.pools.compared";  // becomes the snapshot
constexpr const char* k_event_file = "/root/.events/event-pools-change";
constexpr size_t k_cause_max = 1023;

// Option "pool<n><what>" of section "default" ("pool2url" ...). Looked for
// first: the end of the list is a missing option, which is not worth a log.
std::optional<std::string> option(const char* path, int pool, const char* what) {
  if (!uci_find_option(path, "default", "pool%d%s", pool, what)) return std::nullopt;
  char* v = uci_get_option_string(path, "default", "pool%d%s", pool, what);
  if (!v) return std::nullopt;
  std::string text(v);
  std::free(v);
  return text;
}

const char* shown(const std::optional<std::string>& v) { return v ? v->c_str() : "Empty"; }

bool differs(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() != b.has_value() || (a && *a != *b);
}

// "change pool[%d] url form '%s' to '%s'", and the same for the user.
std::string cause(const char* what, int pool, const std::optional<std::string>& from,
                  const std::optional<std::string>& to) {
  // A url or user may be long: size the text, then cut it.
  const int n = std::snprintf(nullptr, 0, "change pool[%d] %s form '%s' to '%s'", pool, what, shown(from), shown(to));
  std::string text(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), "change pool[%d] %s form '%s' to '%s'", pool, what, shown(from), shown(to));
  text.resize(std::min(static_cast<size_t>(std::max(n, 0)), k_cause_max));
  return text;
}

// Copies the configuration to a file of our own beside the snapshot: the
// comparison reads that copy, which then becomes the snapshot, so a change
// made while comparing can never slip into the snapshot without its event.
// The copy's own status is not looked at (a missing configuration leaves no
// copy, and the old snapshot stays); only a command that cannot run is
// reported.
void copy_current() {
  const std::string from = velkor::root_path(k_pools_file), to = velkor::root_path(k_compared);
  (void)::unlink(to.c_str());  // a copy left by an earlier run
  if (velkor::io::exec({.argv = {"cp", "-f", from, to}}) < 0)
    _log(LOG_DAEMON | LOG_ERR, "exec cmd failed, cmd: cp -f %s %s", k_pools_file, k_snapshot);
}
}  // namespace

std::vector<pool_entry> read_pool_list(const char* path) {
  std::vector<pool_entry> pools;
  for (int i = 1; i <= k_pools_max; ++i) {
    pool_entry p{option(path, i, "url"), option(path, i, "user"), option(path, i, "pw")};
    if (!p.url && !p.user && !p.pw) break;  // pools after a gap are not read
    pools.push_back(std::move(p));
  }
  return pools;
}

std::vector<std::string> pool_changes(const std::vector<pool_entry>& snapshot,
                                      const std::vector<pool_entry>& current) {
  std::vector<std::string> causes;
  const pool_entry none;
  for (size_t i = 0; i < std::max(snapshot.size(), current.size()); ++i) {
    const pool_entry& was = i < snapshot.size() ? snapshot[i] : none;
    const pool_entry& now = i < current.size() ? current[i] : none;
    const int n = static_cast<int>(i) + 1;
    if (differs(was.url, now.url)) causes.push_back(cause("url", n, was.url, now.url));
    if (differs(was.user, now.user)) causes.push_back(cause("user", n, was.user, now.user));
    if (differs(was.pw, now.pw)) causes.push_back("change pool[" + std::to_string(n) + "] password");
  }
  return causes;
}

void compare_pools() {
  copy_current();
  const auto current = read_pool_list(k_compared);
  const auto snapshot = read_pool_list(k_snapshot);
  for (const std::string& c : pool_changes(snapshot, current))
    (void)log_event("E013", "Pools Change", c.c_str(), k_event_file);  // a lost line is not retried
  // Missing when the configuration was: the snapshot then stays.
  (void)::rename(velkor::root_path(k_compared).c_str(), velkor::root_path(k_snapshot).c_str());
}

namespace {
// Handles one read of events; false when listening stops.
bool handle_events(int fd, void (*on_modified)()) {
  alignas(struct inotify_event) char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return true;
    _log(LOG_DAEMON | LOG_ERR, "read failed.\n");
    return false;
  }
  bool go_on = true;
  for (ssize_t off = 0; off < n;) {
    const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
    if (ev->mask & IN_MODIFY) {
      _log(LOG_DAEMON | LOG_ERR, "file %s is modified", k_pools_file);
      on_modified();
    }
    if (ev->mask & IN_IGNORED) {
      _log(LOG_DAEMON | LOG_ERR, "file %s is ignore", k_pools_file);
      go_on = false;
    }
    off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
  }
  return go_on;
}
}  // namespace

listen_end listen_for_changes(void (*compare)()) {
  velkor::io::unique_fd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) {
    compare();
    _log(LOG_DAEMON | LOG_ERR, "inotify_init failed.\n");
    return listen_end::fatal;
  }
  const bool watching = inotify_add_watch(fd.get(), velkor::root_path(k_pools_file).c_str(), IN_MODIFY) >= 0;
  // Compared once the watch exists: a replacement made between the two is
  // then seen as an event instead of waiting for the next change.
  compare();
  if (!watching) {
    _log(LOG_DAEMON | LOG_ERR, "inotify_add_watch failed.\n");
    return listen_end::fatal;
  }
  _log(LOG_DAEMON | LOG_ERR, "Listening for events start.\n");
  for (;;) {
    struct pollfd p = {fd.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;  // a signal (the LED mode switches): wait again
    if (r < 0) {
      _log(LOG_DAEMON | LOG_ERR, "poll error");
      return listen_end::fatal;
    }
    if ((p.revents & POLLIN) && !handle_events(fd.get(), compare)) break;
  }
  fd.reset();
  _log(LOG_DAEMON | LOG_ERR, "Listening for events stopped.\n");
  return listen_end::restart;
}

bool start_pool_monitor() {
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "pool_mon");
      // Each start compares first, which also records the changes made while
      // the monitor was not running.
      while (listen_for_changes(compare_pools) == listen_end::restart) {
      }
    }).detach();
    return true;
  } catch (...) {
    _log(LOG_DAEMON | LOG_ERR, "Creating pool monitor thread failed.\n");
    return false;
  }
}

}  // namespace vigil

// farlinkd, the remote management daemon: start-up and wiring only.
//
// Start-up: detach (unless VELKOR_FOREGROUND=1), open the log, the banner,
// the start-up work of the command groups, the CRC table, the protocol key
// schedule, the listener; then the accept loop in this thread, one detached
// thread per connection (server.h). The key file is read before detaching,
// so that a missing or malformed key is reported on standard error too.
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "remote/commands.h"
#include "remote/frame.h"
#include "remote/server.h"
#include "root/root.h"
#include "velkor.h"

using namespace velkor;

namespace {
constexpr const char* VERSION = "4.3";
// A request frame has this long to arrive; the management tool needs far less.
constexpr std::chrono::seconds FRAME_DEADLINE{30};
// Connection threads running at once; more connections wait in the backlog.
constexpr unsigned MAX_CONNECTIONS = 1024;

void on_sigpipe(int) {}

// A caught (not ignored) SIGPIPE: a write to a peer that has gone cannot end
// the daemon, while programs that the handlers start get the default action.
void catch_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = on_sigpipe;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &sa, nullptr);
}

// Before the log is open the message goes to standard error as well (in the
// foreground the log mirrors it there itself).
void fail_start(const std::string& message) {
  if (!setting_foreground()) std::fprintf(stderr, "farlinkd: %s\n", message.c_str());
  open_log("farlinkd");
  syslog(LOG_ERR, "%s", message.c_str());
  std::exit(1);
}

void warn_if_key_exposed(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
    syslog(LOG_WARNING, "protocol key file %s is readable by others (mode %03o; want 0600)",
           unroot_path(path).c_str(), static_cast<unsigned>(st.st_mode & 0777));
}
}  // namespace

int main() {
  const std::string key_path = root_path(farlink::KEY_FILE);
  std::string error;
  auto key = farlink::load_key(key_path, error);
  if (!key) fail_start(error);

  if (!setting_foreground() && ::daemon(0, 0) != 0) fail_start("cannot detach");
  open_log("farlinkd");
  syslog(LOG_INFO, "farlinkd version %s started (API version: %d).\n", VERSION,
         static_cast<int>(farlink::API_VERSION));
  warn_if_key_exposed(key_path);
  farlinkd::maint_startup();
  make_crc_table();

  farlinkd::server_context ctx;
  ctx.key = farlink::expand_key(*key);
  OPENSSL_cleanse(key->data(), key->size());
  if (!ctx.key) fail_start("cannot allocate the protocol key schedule");
  ctx.iface = setting_iface();
  ctx.frame_deadline = FRAME_DEADLINE;
  catch_sigpipe();

  int listener = farlinkd::open_listener(setting_farlink_port());
  if (listener < 0) {
    farlink::release_key(ctx.key);  // no connection thread shares it yet
    return 1;
  }
  int err = farlinkd::accept_loop(listener, ctx, MAX_CONNECTIONS);
  errno = err;
  std::perror("connect");
  return 1;
}

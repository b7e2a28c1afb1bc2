// The listener and the accept loop of farlinkd; see server.h.
#include "remote/server.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <semaphore>
#include <thread>

#include "root/io.h"

namespace velkor::farlinkd {

namespace {
// A connection thread needs its two frame buffers and the handlers' locals.
constexpr size_t CONNECTION_STACK = 256 * 1024;
// Pause after running out of descriptors or memory, so the loop neither
// spins nor floods the log while the burst drains.
constexpr auto RESOURCE_PAUSE = std::chrono::milliseconds(100);

// Held through a shared_ptr by the loop and by each connection_arg. ctx is a member copy, so the
// threads read one object that lives as long as any of them. n must not exceed 65536, the
// semaphore's declared maximum; main passes 1024.
struct shared_state {
  server_context ctx;
  std::counting_semaphore<65536> slots;
  shared_state(const server_context& c, unsigned n)
      : ctx(c), slots(static_cast<std::ptrdiff_t>(n)) {}
};

struct connection_arg {
  int sock;
  std::shared_ptr<shared_state> state;
};

// Takes ownership of the argument that start_connection allocated. The slot goes back only after
// serve_connection has returned, and before arg is destroyed: arg holds the reference that keeps
// the semaphore alive.
void* connection_main(void* p) {
  std::unique_ptr<connection_arg> arg(static_cast<connection_arg*>(p));
  serve_connection(arg->sock, arg->state->ctx);
  arg->state->slots.release();
  return nullptr;
}

// Starts the detached thread of one connection; false when it cannot.
bool start_connection(int sock, const std::shared_ptr<shared_state>& state) {
  auto* arg = new (std::nothrow) connection_arg{sock, state};
  if (!arg) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, CONNECTION_STACK);
  pthread_t t;
  int rc = pthread_create(&t, &attr, connection_main, arg);
  pthread_attr_destroy(&attr);
  // Without a thread the argument still belongs here. After a successful create the thread owns it
  // and may already have freed it, so arg must not be touched then.
  if (rc != 0) delete arg;
  return rc == 0;
}

bool is_resource_error(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}
}  // namespace

int open_listener(int port) {
  io::unique_fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) {
    syslog(LOG_INFO, "Failed to create socket");
    return -1;
  }
  int on = 1;
  // Lets a restarted daemon bind while old connections on the port are still in TIME_WAIT. Bind
  // may succeed without it, hence no return.
  if (::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    syslog(LOG_ERR, "API setsockopt SO_REUSEADDR failed (ignored)");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    syslog(LOG_INFO, "Failed to bind.\n");
    return -1;
  }
  if (::listen(s.get(), LISTEN_BACKLOG) != 0) {
    syslog(LOG_INFO, "Failed to listen.\n");
    return -1;
  }
  syslog(LOG_INFO, "Create socket and listen successfully.\n");
  return s.release();
}

// Names the lasting errors and takes every other value as transient, so an unfamiliar errno keeps
// the loop running.
bool accept_error_is_transient(int err) {
  switch (err) {
    case EBADF:
    case ENOTSOCK:
    case EINVAL:
    case EFAULT:
      return false;
    default:
      return true;
  }
}

int accept_loop(int listen_fd, const server_context& ctx, unsigned max_connections) {
  auto state = std::make_shared<shared_state>(ctx, max_connections);
  for (;;) {
    // Blocks while all slots are taken. Every path from here has to give the slot back exactly
    // once: a failed accept, a failed thread start, or the end of connection_main.
    state->slots.acquire();
    int sock = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) {
      // Saved first, since the calls that follow may change errno.
      int err = errno;
      state->slots.release();
      if (!accept_error_is_transient(err)) return err;
      // Only a shortage pauses; an aborted connection or EINTR is retried at once.
      if (is_resource_error(err)) {
        syslog(LOG_WARNING, "accept failed: %s; going on", std::strerror(err));
        std::this_thread::sleep_for(RESOURCE_PAUSE);
      }
      continue;
    }
    if (!start_connection(sock, state)) {
      // No thread took over, so the socket and the slot are still the loop's to give back.
      syslog(LOG_INFO, "pthread_create error!\n");
      ::close(sock);
      state->slots.release();
    }
  }
}

}  // namespace velkor::farlinkd

// The socket transport of the RPC framework: IPv4 TCP connect, listen and a
// timed accept, timed reads and writes, a line read, and the operations
// table g_rpc_ops that the endpoints call instead of these names.
//
// Every timed call turns its timeout into one deadline at its start and
// hands it to each of its waits, so the timeout bounds the whole call however
// many partial reads or writes it takes. Waits use poll(), so descriptors of
// 1024 and above work. Writes never raise SIGPIPE (MSG_NOSIGNAL): a peer that
// has gone is a write error, not the end of the program. No state is kept;
// any thread may call, one thread per descriptor at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "rpc/rpc_internal.h"
#include "velkor.h"

using velkor::rpc::Budget;

namespace {

enum Direction { READ = 0, WRITE = 1 };

// > 0 when `fd` is ready in `dir`, 0 when the budget ran out, < 0 on failure.
// A hang-up or error counts as ready: the read or write that follows reports it.
int socket_wait(int fd, Direction dir, const Budget& budget) {
  pollfd p{fd, static_cast<short>(dir == READ ? POLLIN : POLLOUT), 0};
  for (;;) {
    int r = ::poll(&p, 1, budget.remaining_ms());
    if (r > 0) return r;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      _log(LOG_ERR, "%s: select error, %s", __func__, std::strerror(errno));
      return -1;
    }
    if (!budget.expired()) continue;
    _log(LOG_ERR, "%s: select timeout", __func__);
    return 0;
  }
}

void require_fd(int fd, const char* func, int line) {
  if (fd < 0) _assert(func, line, "fd >= 0", "%s: negative descriptor %d\n", func, fd);
}

// Errors after which the call simply waits again.
bool transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// One non-blocking write; never raises SIGPIPE. Falls back to write() for a
// descriptor that is no socket (a transport built on pipes).
ssize_t send_some(int fd, const char* buf, size_t n) {
  ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (r < 0 && errno == ENOTSOCK) r = ::write(fd, buf, n);
  return r;
}

ssize_t recv_some(int fd, char* buf, size_t n) {
  ssize_t r = ::recv(fd, buf, n, MSG_DONTWAIT);
  if (r < 0 && errno == ENOTSOCK) r = ::read(fd, buf, n);
  return r;
}

int set_nonblock(int fd, const char* func) {
  if (::fcntl(fd, F_SETFL, O_NONBLOCK) == 0) return 0;
  _log(LOG_ERR, "%s: falied to set noblock", func);
  return -1;
}

int new_socket(const char* func) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) _log(LOG_ERR, "%s: Failed to create socket, %s\n", func, std::strerror(errno));
  return fd;
}

sockaddr_in ipv4(in_addr_t addr, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = addr;
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A blocking connect. A signal that interrupts it leaves the connection
// going on in the background: wait for its outcome instead of failing.
int connect_blocking(int fd, sockaddr_in a) {
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
  if (errno != EINTR) return -1;
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -1;
  errno = err;
  return err ? -1 : 0;
}

// The read loop shared by the timed read and the line read: reads into the
// rest of the buffer until `done` says so, the time is up or a read fails.
template <class Done>
int read_loop(int fd, char* buf, int size, int timeout, const char* func, Done done) {
  Budget budget(timeout);
  int got = 0;
  for (;;) {
    int w = socket_wait(fd, READ, budget);
    if (w < 0) return -1;
    if (w == 0) return got;
    ssize_t n = recv_some(fd, buf + got, static_cast<size_t>(size - got));
    if (n < 0 && transient(errno)) continue;
    if (n <= 0) {
      _log(LOG_ERR, "%s: read error, %d, %s\n", func, static_cast<int>(n),
           std::strerror(n < 0 ? errno : 0));
      return -1;
    }
    int before = got;
    got += static_cast<int>(n);
    if (got == size || done(before, got)) return got;
  }
}

}  // namespace

extern "C" int socket_client_connect(const char* addr, int port) noexcept {
  int fd = new_socket(__func__);
  if (fd < 0) return -1;
  in_addr ip{};
  int r = -1;
  if (addr && ::inet_pton(AF_INET, addr, &ip) == 1) {
    r = connect_blocking(fd, ipv4(ip.s_addr, port));
  } else {
    errno = EINVAL;
  }
  if (r < 0) {
    _log(LOG_ERR, "%s: Failed to connect %s:%d, %s\n", __func__, addr ? addr : "(null)", port,
         std::strerror(errno));
  } else if (set_nonblock(fd, __func__) == 0) {
    return fd;
  }
  ::close(fd);
  return -1;
}

extern "C" int socket_server_listen(int port) noexcept {
  int fd = new_socket(__func__);
  if (fd < 0) return -1;
  int on = 1;
  sockaddr_in a = ipv4(htonl(INADDR_ANY), port);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    _log(LOG_ERR, "%s: Failed to set socket reuse, %s\n", __func__, std::strerror(errno));
  } else if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    _log(LOG_ERR, "%s: Failed to bind port, %s\n", __func__, std::strerror(errno));
  } else if (::listen(fd, INT_MAX) < 0) {
    _log(LOG_ERR, "%s: Failed to listen, %s\n", __func__, std::strerror(errno));
  } else if (set_nonblock(fd, __func__) == 0) {
    return fd;
  }
  ::close(fd);
  return -1;
}

extern "C" int socket_server_wait_connect_timeout(int fd, char* addr, int timeout) noexcept {
  require_fd(fd, __func__, __LINE__);
  Budget budget(timeout);
  int w = socket_wait(fd, READ, budget);
  if (w < 0) return OP_ERR;
  if (w == 0) return OP_TIMEOUT;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // The accepted socket keeps the kernel's default (blocking) mode; close on
  // exec keeps it out of the programs the caller starts.
  int c;
  do c = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  while (c < 0 && errno == EINTR);
  if (c < 0) {
    _log(LOG_ERR, "%s: failed to access, ret: %d, %s", __func__, c, std::strerror(errno));
    return OP_ERR;
  }
  if (addr && !::inet_ntop(AF_INET, &peer.sin_addr, addr, RPC_ADDR_LEN)) addr[0] = '\0';
  return c;
}

extern "C" int socket_write_timeout(int fd, const void* buf, int size, int timeout) noexcept {
  require_fd(fd, __func__, __LINE__);
  if (size < 1) return 0;
  const char* p = static_cast<const char*>(buf);
  Budget budget(timeout);
  int done = 0;
  // A socket is nearly always writable: try first, wait only when it is full.
  for (;;) {
    ssize_t n = send_some(fd, p + done, static_cast<size_t>(size - done));
    if (n > 0) {
      done += static_cast<int>(n);
      if (done == size) return size;
      continue;
    }
    if (n < 0 && transient(errno)) {
      int w = socket_wait(fd, WRITE, budget);
      if (w < 0) return -1;
      if (w == 0) return done;
      continue;
    }
    _log(LOG_ERR, "%s: write error, %d, %s\n", __func__, static_cast<int>(n),
         std::strerror(n < 0 ? errno : 0));
    return -1;
  }
}

extern "C" int socket_read_timeout(int fd, void* buf, int size, int timeout) noexcept {
  require_fd(fd, __func__, __LINE__);
  if (size < 1) return 0;
  return read_loop(fd, static_cast<char*>(buf), size, timeout, __func__,
                   [](int, int) { return false; });
}

extern "C" int socket_readline_timeout(int fd, char* buf, int size, int timeout) noexcept {
  require_fd(fd, __func__, __LINE__);
  if (size < 1) return 0;
  // A newline anywhere in what was read ends the call; the test looks at
  // the bytes read (not at NUL-terminated text), so the caller's buffer need
  // not be zeroed and nothing is written past `size`.
  return read_loop(fd, buf, size, timeout, __func__, [buf](int before, int got) {
    return std::memchr(buf + before, '\n', static_cast<size_t>(got - before)) != nullptr;
  });
}

extern "C" int socket_close(int fd) noexcept {
  require_fd(fd, __func__, __LINE__);
  ::close(fd);
  return 0;
}

void velkor::rpc::socket_wake(int fd) {
  if (fd >= 0) (void)::shutdown(fd, SHUT_RDWR);  // ENOTSOCK/ENOTCONN: nothing to wake
}

extern "C" {
rpc_ops_t g_rpc_ops = {
    .readline_timeout = socket_readline_timeout,
    .read_timeout = socket_read_timeout,
    .write_timeout = socket_write_timeout,
    .listen = socket_server_listen,
    .wait_connect_timeout = socket_server_wait_connect_timeout,
    .connect = socket_client_connect,
    .close = socket_close,
};
}

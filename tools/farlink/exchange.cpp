// One exchange with farlinkd; see exchange.h. The daemon answers one request
// per connection and closes, so the reply is everything read until the end
// of the stream (or until the 16-byte header and its data length are in).
#include "exchange.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "remote/frame.h"

namespace farlink_tool {

namespace {
using clock_type = std::chrono::steady_clock;

struct fd_owner {
  int fd = -1;
  ~fd_owner() {
    if (fd >= 0) ::close(fd);
  }
};

int poll_left(const connection_target& t, clock_type::time_point deadline) {
  if (t.timeout.count() == 0) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool wait_for(int fd, short events, const connection_target& t, clock_type::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, poll_left(t, deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

std::string connect_to(fd_owner& s, const connection_target& t, clock_type::time_point deadline) {
  auto addr_text = resolve_ipv4(t.host);
  if (!addr_text) return "cannot resolve " + t.host;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(t.port));
  ::inet_pton(AF_INET, addr_text->c_str(), &a.sin_addr);
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) return std::string("socket: ") + std::strerror(errno);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
    return "connect " + *addr_text + ": " + std::strerror(errno);
  if (!wait_for(s.fd, POLLOUT, t, deadline)) return "connect " + *addr_text + ": timed out";
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return "connect " + *addr_text + ": " + std::strerror(err);
  return "";
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// With `until_reply`, sending stops as soon as the daemon has answered: a
// transfer that it refused early is not pushed into a socket it no longer
// reads (whose close could then reset the connection before the answer is
// read).
std::string send_all(int fd, const std::vector<uint8_t>& bytes, const connection_target& t,
                     clock_type::time_point deadline, const progress_fn& progress = {},
                     bool until_reply = false) {
  constexpr size_t STEP = 64 * 1024;  // a progress report at least this often
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (until_reply && readable_now(fd)) return "";
    size_t chunk = progress ? std::min(STEP, bytes.size() - sent) : bytes.size() - sent;
    ssize_t n = ::send(fd, bytes.data() + sent, chunk, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      if (progress) progress(sent, bytes.size());
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, until_reply ? POLLOUT | POLLIN : POLLOUT, t, deadline))
        return "send: timed out";
    } else {
      return std::string("send: ") + std::strerror(errno);
    }
  }
  return "";
}

bool reply_complete(const std::vector<uint8_t>& r) {
  using namespace velkor::farlink;
  return r.size() >= HEADER_LEN && r.size() >= HEADER_LEN + get_u16(r.data() + 10);
}

std::string receive_reply(int fd, std::vector<uint8_t>& out, const connection_target& t,
                          clock_type::time_point deadline) {
  uint8_t buf[4096];
  while (!reply_complete(out)) {
    if (!wait_for(fd, POLLIN, t, deadline)) return "no reply: timed out";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return std::string("receive: ") + std::strerror(errno);
    out.insert(out.end(), buf, buf + n);
  }
  return "";
}
}  // namespace

std::optional<std::string> resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  char text[INET_ADDRSTRLEN] = "";
  sockaddr_in sin{};  // copied: 32-bit ARM checks the alignment of a cast
  std::memcpy(&sin, res->ai_addr, std::min<size_t>(sizeof sin, res->ai_addrlen));
  const char* ok = ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  if (!ok) return std::nullopt;
  return std::string(text);
}

exchange_result exchange(const connection_target& t, const std::vector<uint8_t>& frame,
                         const std::vector<uint8_t>& trailer, const progress_fn& progress) {
  exchange_result r;
  const auto deadline = clock_type::now() + t.timeout;
  fd_owner s;
  if (!(r.error = connect_to(s, t, deadline)).empty()) return r;
  if (!(r.error = send_all(s.fd, frame, t, deadline)).empty()) return r;
  // A daemon that refuses the request answers without reading the trailer:
  // a failed trailer send still leaves its answer to be read.
  std::string trailer_error = send_all(s.fd, trailer, t, deadline, progress, true);
  r.error = receive_reply(s.fd, r.reply, t, deadline);
  if (r.reply.size() < velkor::farlink::HEADER_LEN) {
    if (r.error.empty()) r.error = trailer_error.empty() ? "no reply" : trailer_error;
  } else {
    r.error.clear();  // the reply is in; what followed does not matter
  }
  return r;
}

}  // namespace farlink_tool

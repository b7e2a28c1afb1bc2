// The bare TCP line-echo server of the RPC benchmark; see peer.h.
#include "peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

// Echoes newline-terminated lines over TCP and supplies the blocking client side. The constructor
// binds, listens and starts an accept thread, which gives each connection its own thread running
// serve(). The accept thread records sockets and workers here under the mutex; the destructor uses
// both lists to end and join those threads.
struct LineEcho::Impl {
  std::thread acceptor;
  std::mutex mu;
  std::vector<int> conns;
  std::vector<std::thread> workers;
  std::atomic<bool> stop{false};
};

namespace {

// Echoes every line back until the peer goes.
void serve(int fd) {
  char buf[4096];
  size_t have = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf + have, sizeof buf - have, 0);
    if (n <= 0) return;
    have += static_cast<size_t>(n);
    char* nl;
    // One recv may carry several lines or a partial one: "ab\ncd" sends 3 bytes back and leaves
    // "cd" at the front, have = 2.
    while ((nl = static_cast<char*>(std::memchr(buf, '\n', have)))) {
      size_t len = static_cast<size_t>(nl - buf) + 1;
      if (::send(fd, buf, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) return;
      std::memmove(buf, buf + len, have - len);
      have -= len;
    }
    // A full buffer without a newline is discarded; otherwise the next recv would have zero length
    // and return 0, like a closed peer.
    if (have == sizeof buf) have = 0;
  }
}

}  // namespace

LineEcho::LineEcho(int port) : impl_(new Impl) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd_, 1024) < 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  impl_->acceptor = std::thread([this] {
    while (!impl_->stop) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms timeout lets the loop notice stop when no client connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(impl_->mu);
      impl_->conns.push_back(c);
      impl_->workers.emplace_back(serve, c);
    }
  });
}

LineEcho::~LineEcho() {
  impl_->stop = true;
  // Joined first, so neither list can grow below; not joinable if bind or listen failed.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  // Wakes workers blocked in recv; descriptors are closed only after the joins, so no worker can
  // touch a reused number.
  for (int c : impl_->conns) ::shutdown(c, SHUT_RDWR);
  for (auto& w : impl_->workers) w.join();
  for (int c : impl_->conns) ::close(c);
  if (fd_ >= 0) ::close(fd_);
  delete impl_;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool echo_call(int fd, std::string_view line) {
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return false;
  char buf[4096];
  size_t have = 0;
  // Counts bytes without comparing them, since the echo may arrive in pieces.
  while (have < line.size()) {
    ssize_t n = ::recv(fd, buf + have, sizeof buf - have, 0);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace bench

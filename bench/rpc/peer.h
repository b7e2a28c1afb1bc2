// The peer of the RPC benchmark: a bare TCP line-echo server with the same
// shape as the RPC server (an accept thread, a thread per connection), and
// its client call (one line out, one line back).
#pragma once

#include <string_view>

namespace bench {

class LineEcho {
 public:
  explicit LineEcho(int port);
  ~LineEcho();
  LineEcho(const LineEcho&) = delete;
  LineEcho& operator=(const LineEcho&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  struct Impl;
  Impl* impl_;
};

// A blocking loopback connection; -1 on failure.
int connect_loopback(int port);
// Sends `line` (ending in a newline) and reads the echoed line back.
bool echo_call(int fd, std::string_view line);

}  // namespace bench

// Runs a piece of code in a forked child whose syslog records are mirrored
// to standard error (openlog with LOG_PERROR, every priority admitted), and
// returns what the child wrote to standard error with its exit status. Tests
// assert on exact log messages this way without reading the host's syslog.
// Call it only while the test process runs no other threads.
#pragma once

#include <functional>
#include <string>

namespace velkor::test {

struct Captured {
  std::string err;  // standard error of the child: the log records and more
  int status = -1;  // exit status, 128 + signal when killed by one
};

Captured capture_log(const std::function<void()>& body);

}  // namespace velkor::test

// Captures what the library logs in this process: while a LogCapture lives,
// every syslog record is mirrored (LOG_PERROR) to standard error, which is
// redirected into a temporary file that the test reads. Records of every
// priority are admitted. One capture at a time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velkor::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since construction (or the last clear()).
  std::string text() const;
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  // How many times `needle` occurs.
  int count(std::string_view needle) const;
  // Waits until `needle` has been logged (records of other threads).
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  std::string path_;
  int fd_ = -1;
  int saved_stderr_ = -1;
};

}  // namespace velkor::test

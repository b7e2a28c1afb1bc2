// Fakes shell commands through the I/O table: while a FakeCommands is alive,
// every command line given to system() or popen() is recorded, and one that
// starts with a registered prefix is answered with canned output and status
// instead of running. Other command lines run for real. Programs run through
// exec() are recorded (arguments joined by blanks) and faked the same way.
#pragma once

#include <string>
#include <vector>

namespace velkor::test {

class FakeCommands {
 public:
  FakeCommands();
  ~FakeCommands();
  FakeCommands(const FakeCommands&) = delete;
  FakeCommands& operator=(const FakeCommands&) = delete;

  // Command lines starting with `prefix` print `output` and exit with `status`.
  void on(const std::string& prefix, const std::string& output = "", int status = 0);
  // Every command line seen so far, in order.
  std::vector<std::string> calls() const;
  // True when some recorded command line contains `text`.
  bool ran(const std::string& text) const;
  void clear();
};

}  // namespace velkor::test

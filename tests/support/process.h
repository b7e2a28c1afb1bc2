// Starts real programs for end-to-end tests and always stops them.
//
// Each program runs inside the host-protecting sandbox (a private mount
// namespace, see sandbox.sh), with its standard output and error captured in
// a log file that tests read with wait_for_log(). The destructor sends
// SIGTERM, then SIGKILL after a grace period, to the whole process group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::test {

struct ProcessOptions {
  std::vector<std::string> argv;             // argv[0] is a path or a name on PATH
  std::map<std::string, std::string> env;    // added to (or replacing) the test's environment
  std::string log_path;                      // stdout+stderr; a temp file when empty
  std::string stdin_text;                    // written to the program's standard input
  bool sandbox = true;
};

class Process {
 public:
  explicit Process(ProcessOptions opts);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& log_path() const { return log_path_; }
  std::string log() const;
  bool running();
  // Waits for exit; returns the exit status (128+signal when killed), or -1 on timeout.
  int wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after `grace`; returns the exit status.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // Waits until the log contains `needle`; true when found before the timeout.
  bool wait_for_log(std::string_view needle, std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string log_path_;
  bool own_log_ = false;
};

// The path of a program built by this project (bin dir of the build).
std::string built_program(const std::string& name);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Polls `pred` every 20 ms until it holds or `timeout` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout);

}  // namespace velkor::test

#include <thread>

template <class Pred>
bool velkor::test::eventually(Pred pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return pred();
}

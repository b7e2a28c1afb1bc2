// A simulated board for end-to-end tests of the daemons: a board tree made
// by velkor-sim in a temporary root, its physical model running, and the
// daemons started in the sandbox in the foreground with the simulator's
// stand-ins first on PATH. Everything started is stopped on destruction.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_root.h"

namespace velkor::test {

class SimBoard {
 public:
  // `init_args` go to "velkor-sim init <dir>" (e.g. {"--boards", "2"}).
  explicit SimBoard(const std::vector<std::string>& init_args = {});
  ~SimBoard();

  TempRoot& root() { return root_; }
  const std::string& dir() const { return root_.dir(); }
  // Starts the physical model (velkor-sim run) and waits for its first step.
  void run_model();
  // Starts a daemon of the build (vigild, farlinkd) with the board's settings.
  Process& start_daemon(const std::string& name, const std::map<std::string, std::string>& extra_env = {});
  // velkor-sim inject <dir> <args...>; the exit status.
  int inject(const std::vector<std::string>& args);
  // The stand-ins' journal (one line per call), and a wait for a line in it.
  std::string journal() const;
  bool wait_journal(const std::string& needle, std::chrono::milliseconds timeout) const;
  // The model's state (/sim/state) as key=value pairs.
  std::map<std::string, std::string> state() const;
  // The environment a daemon runs with on this board (the settings, the
  // stand-ins first on PATH, CONTROL_BOARD_PLATFORM as the firmware sets it).
  std::map<std::string, std::string> env() const;
  int farlink_port() const { return port_; }

 private:
  TempRoot root_;
  int port_;
  std::unique_ptr<Process> model_;
  std::vector<std::unique_ptr<Process>> daemons_;
};

}  // namespace velkor::test

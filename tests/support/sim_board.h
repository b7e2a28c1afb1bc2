// A simulated board for end-to-end tests of the daemons: `velkor-sim init`
// in a temporary root, the settings a daemon runs with on it, the stand-ins'
// journal, faults on command, and the model when a test needs it running.
// Everything it started is stopped when it goes, the board's mining process
// included (whoever started it).
//
//   velkor::test::SimBoard board;                 // or SimBoard({"--psu", "eeprom"})
//   board.start_model();                          // physics and a mining process
//   Process d({.argv = {built_program("vigild")}, .env = board.daemon_env()});
//   board.inject({"fan-stall", "1"});
//   EXPECT_TRUE(board.wait_journal("killall -SIGTERM cgminer", 10s));
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/temp_root.h"

namespace velkor::test {

class SimBoard {
 public:
  // `init_args`: options of `velkor-sim init` (--platform, --boards, --psu,
  // --liquid, --powers-ini, --factory). Fails the test when init fails.
  explicit SimBoard(std::vector<std::string> init_args = {});
  ~SimBoard();
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  TempRoot& root() { return root_; }
  const std::string& dir() const { return root_.dir(); }

  // The environment of a daemon on this board: VELKOR_ROOT, VELKOR_FOREGROUND=1,
  // VELKOR_IFACE=lo, VELKOR_FARLINK_PORT (`port`, a free one when 0) and PATH
  // with the board's stand-ins first.
  std::map<std::string, std::string> daemon_env(int port = 0) const;
  int port() const { return port_; }  // the port of the last daemon_env()

  std::string journal() const;  // one line per stand-in call
  bool wait_journal(std::string_view needle, std::chrono::milliseconds timeout) const;
  // `velkor-sim inject <dir> <fault...>`; returns its exit status.
  int inject(const std::vector<std::string>& fault) const;
  // The model's state (/sim/state): key=value pairs.
  std::map<std::string, std::string> state() const;

  void start_model();  // `velkor-sim run`, waits until its first step
  void stop_model();

 private:
  TempRoot root_;
  std::unique_ptr<Process> model_;
  mutable int port_ = 0;
};

}  // namespace velkor::test

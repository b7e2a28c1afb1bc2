// farlinkd on a simulated board for end-to-end tests of its commands: the
// board (velkor-sim init, the model running when asked), the daemon started
// on it and ready, and requests sent either raw (exact status and reply
// bytes, through the independent wire reference) or through farlink.
// Accounts of the simulated board: super 255, user1 2, user2 1, user3 0,
// each password the account key until changed; the target is 127.0.0.1.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/farlink_wire.h"
#include "support/sim_board.h"

namespace velkor::test {

// The command text of a password change: the three lengths, then the texts.
std::string password_text(const std::string& account, const std::string& old_pw,
                          const std::string& new_pw);

class SimFarlinkd {
 public:
  // `model`: run the physical model (which boots the mining process).
  explicit SimFarlinkd(const std::vector<std::string>& init_args = {}, bool model = true);
  SimBoard& board() { return board_; }
  TempRoot& root() { return board_.root(); }
  Process& daemon() { return *daemon_; }

  // One request; nothing when no whole reply came back.
  std::optional<wire_reply> request(uint32_t code, std::string_view text = {},
                                    const std::string& user = "super",
                                    const std::string& password = "super");
  // The status of one request (-1 for no reply).
  int status(uint32_t code, std::string_view text = {}, const std::string& user = "super",
             const std::string& password = "super");
  // Waits until the mining process answers: a device status with EDEVS.
  bool wait_for_miner();

  struct outcome {
    int status;
    std::string output;
  };
  // build/bin/farlink -p <port> <args> on this board.
  outcome farlink(const std::vector<std::string>& args);

  // The journal's lines that contain `needle`.
  std::vector<std::string> journal_lines(const std::string& needle = "");
  void clear_journal();

 private:
  SimBoard board_;
  Process* daemon_ = nullptr;
};

}  // namespace velkor::test

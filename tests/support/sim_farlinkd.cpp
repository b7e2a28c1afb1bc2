/*
 * Brings up farlinkd on a simulated board and talks to it in two ways: frames built and parsed
 * here, or the farlink program run as a child. Both go to the port the board picked. The
 * constructor returns only once the daemon has logged that it listens, so requests can follow at
 * once. What the commands did on the board is then read from the journal.
 */
#include "support/sim_farlinkd.h"

#include <chrono>
#include <stdexcept>

namespace velkor::test {

using namespace std::chrono_literals;

SimFarlinkd::SimFarlinkd(const std::vector<std::string>& init_args, bool model) : board_(init_args) {
  if (model) board_.run_model();
  // The board owns the process; `daemon_` only points to it and is valid as long as `board_`.
  daemon_ = &board_.start_daemon("farlinkd");
  if (!daemon_->wait_for_log("Create socket and listen successfully.", 10s))
    throw std::runtime_error("farlinkd did not start: " + daemon_->log());
}

std::optional<wire_reply> SimFarlinkd::request(uint32_t code, std::string_view text,
                                               const std::string& user, const std::string& password) {
  auto frame = request_frame(code, "127.0.0.1|test|" + user + "|" + password, text);
  auto bytes = exchange_bytes(board_.farlink_port(), frame, 20s);
  return parse_reply(bytes);
}

int SimFarlinkd::status(uint32_t code, std::string_view text, const std::string& user,
                        const std::string& password) {
  auto r = request(code, text, user, password);
  // In a reply the status is carried in the head's `auth_len` field.
  return r ? r->head.auth_len : -1;
}

bool SimFarlinkd::wait_for_miner() {
  // The 20 s limit is checked between requests, so it does not cut off one in progress.
  return eventually(
      [&] {
        auto r = request(19);
        return r && r->data.find("EDEVS,Msg=") != std::string::npos;
      },
      20s);
}

SimFarlinkd::outcome SimFarlinkd::farlink(const std::vector<std::string>& args) {
  ProcessOptions o;
  o.argv = {built_program("farlink"), "-p", std::to_string(board_.farlink_port())};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"VELKOR_ROOT", board_.dir()}};
  o.sandbox = false;  // a client that changes nothing
  Process p(o);
  int status = p.wait(20s);
  // The log is read into the result before `p` is destroyed and deletes its temporary file. A
  // client that exceeds 20 s gives status -1.
  return {status, p.log()};
}

std::vector<std::string> SimFarlinkd::journal_lines(const std::string& needle) {
  std::vector<std::string> out;
  std::string j = board_.journal();
  size_t pos = 0;
  while (pos < j.size()) {
    size_t nl = j.find('\n', pos);
    std::string line = j.substr(pos, nl == std::string::npos ? nl : nl - pos);
    pos = nl == std::string::npos ? j.size() : nl + 1;
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

std::string password_text(const std::string& account, const std::string& old_pw,
                          const std::string& new_pw) {
  // For "user1", "user1" and "abc" this gives "5,5,3,user1user1abc"; the lengths are what marks
  // where each text ends.
  return std::to_string(account.size()) + "," + std::to_string(old_pw.size()) + "," +
         std::to_string(new_pw.size()) + "," + account + old_pw + new_pw;
}

void SimFarlinkd::clear_journal() { board_.root().write("/sim/journal", ""); }

}  // namespace velkor::test

// The real farlinkd for end-to-end tests: a temporary board root with the
// build's protocol key (/etc/farlinkd.key, mode 0600) and a permissions file
// of test accounts, the daemon started in the sandbox in the foreground on
// a free loopback port with VELKOR_IFACE=lo (so the target address is
// 127.0.0.1), and farlink run against it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_root.h"

namespace velkor::test {

// One test account: the key in the permissions file, its level option
// (empty: none) and its password (empty: no digest stored).
struct farlink_account {
  const char* user;
  const char* level;
  const char* password;
};

// super 255, user1 1, user2 2, user3 0; "odd" with level 3, "nolevel"
// without a level. Each password is the user name followed by "pw".
const std::vector<farlink_account>& default_accounts();

// The permissions file (UCI, section "default") for `accounts`.
std::string permissions_text(const std::vector<farlink_account>& accounts);

// Uppercase hexadecimal MD5 of `text` (OpenSSL EVP).
std::string md5_upper_hex(const std::string& text);

class FarlinkdRun {
 public:
  // Prepares the root (key file and permissions file) without starting.
  FarlinkdRun();
  // Starts the daemon (behind `wrapper`, a command that runs the program
  // given after its own arguments, such as prlimit); true once it logged
  // that it listens.
  bool start(const std::vector<std::string>& wrapper = {});
  TempRoot& root() { return root_; }
  int port() const { return port_; }
  Process& process() { return *proc_; }
  bool running() { return proc_ && proc_->running(); }

  struct outcome {
    int status;
    std::string output;  // standard output and error
  };
  // Runs build/bin/farlink with -p <port> and `args`, with `env` added.
  outcome farlink(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) const;

 private:
  TempRoot root_;
  int port_;
  std::unique_ptr<Process> proc_;
};

}  // namespace velkor::test

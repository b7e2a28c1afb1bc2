/*
 * Sets up a temporary root for the daemon, starts it on a free port and runs the client against
 * that same root and port. The constructor writes the key and the permissions file, so a test can
 * still change them before start(). start() must come before process(), which dereferences the
 * daemon's handle. The client runs to its end inside farlink(), which hands back its status and
 * output.
 */
#include "support/farlinkd_run.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>

#include "support/farlink_wire.h"

namespace velkor::test {

const std::vector<farlink_account>& default_accounts() {
  static const std::vector<farlink_account> accounts = {
      {"super", "255", "superpw"}, {"user1", "1", "user1pw"}, {"user2", "2", "user2pw"},
      {"user3", "0", "user3pw"},   {"odd", "3", "oddpw"},     {"nolevel", "", "nolevelpw"},
  };
  return accounts;
}

std::string md5_upper_hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Each byte becomes two digits, high half first, so a leading zero is kept: 0x0F gives "0F". An
  // MD5 digest of 16 bytes makes 32 characters.
  for (unsigned i = 0; i < len; ++i) {
    out += HEX[md[i] >> 4];
    out += HEX[md[i] & 15];
  }
  return out;
}

std::string permissions_text(const std::vector<farlink_account>& accounts) {
  std::string s = "config permissions 'default'\n";
  for (const auto& a : accounts) {
    s += std::string("\toption ") + a.user + "_name '" + a.user + "'\n";
    // An empty level or password leaves its option out altogether instead of writing an empty
    // value. "nolevel" therefore gets a name and a password line but no _perm line.
    if (*a.level) s += std::string("\toption ") + a.user + "_perm '" + a.level + "'\n";
    if (*a.password)
      s += std::string("\toption ") + a.user + "_pwd '" + md5_upper_hex(a.password) + "'\n";
  }
  return s;
}

// The port is chosen here and not in start(), so port() is valid before the daemon runs.
FarlinkdRun::FarlinkdRun() : port_(free_port()) {
  root_.write("/etc/farlinkd.key", default_farlink_key_text());
  ::chmod(root_.path("/etc/farlinkd.key").c_str(), 0600);
  root_.write("/etc/config/permissions", permissions_text(default_accounts()));
}

bool FarlinkdRun::start(const std::vector<std::string>& wrapper) {
  ProcessOptions o;
  o.argv = wrapper;
  o.argv.push_back(built_program("farlinkd"));
  o.env = {{"VELKOR_ROOT", root_.dir()},
           {"VELKOR_FOREGROUND", "1"},
           {"VELKOR_IFACE", "lo"},
           {"VELKOR_FARLINK_PORT", std::to_string(port_)}};
  proc_ = std::make_unique<Process>(o);
  const char* ready = "Create socket and listen successfully.";
  // The wait also ends when the daemon exits, so a failed start does not use up the ten seconds.
  // The log is then searched again, because the wait alone does not tell which of the two
  // happened.
  eventually([&] { return proc_->log().find(ready) != std::string::npos || !proc_->running(); },
             std::chrono::seconds(10));
  return proc_->log().find(ready) != std::string::npos;
}

FarlinkdRun::outcome FarlinkdRun::farlink(const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env) const {
  ProcessOptions o;
  o.argv = {built_program("farlink"), "-p", std::to_string(port_)};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = env;
  // Set after `env` is copied, so a caller's value cannot point the client at another root.
  o.env["VELKOR_ROOT"] = root_.dir();
  o.sandbox = false;  // a client that changes nothing
  Process p(o);
  int status = p.wait(std::chrono::seconds(20));
  return {status, p.log()};
}

}  // namespace velkor::test

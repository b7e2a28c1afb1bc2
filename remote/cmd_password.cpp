// Change password (4): the system account "admin" against /etc/shadow and
// the platform's crypt, changed by `passwd` reading the new password twice
// on its standard input; the protocol accounts (super, user1 to user3)
// against their MD5 digests in /etc/config/permissions.
//
// No password, hash or digest is ever logged or put on a command line; the
// copies this handler makes are wiped before it returns. crypt_r keeps its
// state in storage of the calling thread.
#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "remote/access.h"
#include "remote/cmd_util.h"
#include "remote/commands.h"
#include "remote/config_text.h"
#include "remote/frame.h"
#include "root/io.h"
#include "velkor.h"

namespace velkor::farlinkd {

using namespace velkor::farlink;

namespace {
constexpr const char* SHADOW_FILE = "/etc/shadow";
constexpr const char* SYSTEM_ACCOUNT = "admin";
constexpr const char* PROTOCOL_ACCOUNTS[] = {"super", "user1", "user2", "user3"};
constexpr size_t SHADOW_MAX = 64 * 1024;

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// Wipes the passwords of a request when the handler returns.
struct change_wiper {
  std::optional<password_change>& c;
  ~change_wiper() {
    if (!c) return;
    wipe(c->old_pw);
    wipe(c->new_pw);
  }
};

bool is_protocol_account(std::string_view account) {
  for (const char* a : PROTOCOL_ACCOUNTS)
    if (account == a) return true;
  return false;
}

bool crypt_matches(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const std::string salt = crypt_salt(hash);
  const char* out = crypt_r(password.c_str(), salt.c_str(), data.get());
  bool same = out && std::strlen(out) == hash.size() &&
              CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof *data);
  return same;
}

uint16_t change_system(const password_change& c) {
  // passwd reads the password line by line: a line break cannot be in one.
  if (c.new_pw.find_first_of("\r\n") != std::string::npos) return STATUS_BAD_ARGUMENT;
  auto shadow = io::read_file(SHADOW_FILE, SHADOW_MAX);
  if (!shadow) return STATUS_WRONG_PASSWORD;
  auto hash = shadow_hash(*shadow, SYSTEM_ACCOUNT);  // the line of "admin" itself
  wipe(*shadow);
  if (!hash) return STATUS_WRONG_PASSWORD;
  bool ok = crypt_matches(c.old_pw, *hash);
  wipe(*hash);
  if (!ok) return STATUS_WRONG_PASSWORD;
  std::string input = c.new_pw + "\n" + c.new_pw + "\n";
  (void)io::exec({.argv = {"passwd", SYSTEM_ACCOUNT}, .stdin_text = input, .wait = false});
  wipe(input);
  return STATUS_DONE;
}

uint16_t change_protocol(const password_change& c) {
  // A login splits its fields at "|": such a password could never be given.
  if (c.new_pw.find('|') != std::string::npos) return STATUS_BAD_ARGUMENT;
  if (!password_matches(c.account, c.old_pw)) return STATUS_WRONG_PASSWORD;
  std::string digest = password_digest(c.new_pw);
  (void)uci_set_option_string(PERMISSIONS_FILE, PERMISSIONS_SECTION, "%s_pwd", digest.c_str(),
                              c.account.c_str());
  wipe(digest);
  return STATUS_DONE;
}
}  // namespace

int cmd_change_password(int, uint8_t* frame) {
  std::string text = request_text(frame);
  std::optional<password_change> req = parse_password_change(text);
  change_wiper wiper{req};
  wipe(text);
  if (!req) return answer(frame, STATUS_BAD_ARGUMENT);
  if (req->account == SYSTEM_ACCOUNT) return answer(frame, change_system(*req));
  if (is_protocol_account(req->account)) return answer(frame, change_protocol(*req));
  return answer(frame, STATUS_BAD_ARGUMENT);
}

}  // namespace velkor::farlinkd

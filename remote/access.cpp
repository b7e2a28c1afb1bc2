// Access control of farlinkd; see access.h. The level and digest options are
// named after the user field, which comes from the network: it reaches the
// UCI layer only as the argument of a plain "%s_perm" / "%s_pwd" format.
// MD5 comes from OpenSSL's MD5_Init/Update/Final into the caller's storage.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5_Init & co. are the interface we use
#include "remote/access.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "root/io.h"
#include "velkor.h"

namespace velkor::farlinkd {

namespace {
struct level_row {
  long level;
  uint32_t mask;  // bit n allows command code n
};
constexpr level_row LEVELS[] = {
    {0, 0x80093},    // 0, 1, 4, 7, 19
    {1, 0x82BFB},    // 0, 1, 3-9, 11, 13, 19
    {2, 0x83BFF},    // 0-9, 11, 12, 13, 19
    {255, 0xFFFFF},  // 0-19
};

struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};
}  // namespace

std::optional<uint32_t> level_mask(long level) {
  for (const auto& row : LEVELS)
    if (row.level == level) return row.mask;
  return std::nullopt;
}

bool served_to_everyone(uint32_t command) { return command == 0 || command == 4; }

std::string iface_ipv4(const std::string& iface) {
  if (iface.size() >= IFNAMSIZ) return "";
  io::unique_fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return "";
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, iface.data(), iface.size());
  ifr.ifr_addr.sa_family = AF_INET;
  if (::ioctl(s.get(), SIOCGIFADDR, &ifr) != 0) return "";
  sockaddr_in sin{};
  std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  char text[INET_ADDRSTRLEN] = "";
  if (!::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) return "";
  return text;
}

long read_level(std::string_view user) {
  std::string name(user);
  return uci_get_option_long(PERMISSIONS_FILE, PERMISSIONS_SECTION, "%s_perm", name.c_str());
}

std::string password_digest(std::string_view password) {
  unsigned char md[MD5_DIGEST_LENGTH];
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, password.data(), password.size());
  MD5_Final(md, &ctx);
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out(2 * MD5_DIGEST_LENGTH, '0');
  for (size_t i = 0; i < MD5_DIGEST_LENGTH; ++i) {
    out[2 * i] = HEX[md[i] >> 4];
    out[2 * i + 1] = HEX[md[i] & 15];
  }
  OPENSSL_cleanse(md, sizeof md);
  return out;
}

bool password_matches(std::string_view user, std::string_view password) {
  std::string name(user);
  std::unique_ptr<char, free_deleter> stored(
      uci_get_option_string(PERMISSIONS_FILE, PERMISSIONS_SECTION, "%s_pwd", name.c_str()));
  if (!stored) return false;
  std::string digest = password_digest(password);
  size_t len = std::strlen(stored.get());
  return len == digest.size() && CRYPTO_memcmp(stored.get(), digest.data(), len) == 0;
}

}  // namespace velkor::farlinkd

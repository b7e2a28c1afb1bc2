// The command-text parsers of the configuration commands (pools, static
// network, password change) and the texts they read back (shadow lines,
// crypt salts, the mining process's pool reply). What a parser accepts must
// keep the bounds its handler relies on: field widths, no line break, a
// dotted IPv4 address for every network value.
#include <string>

#include "fuzz_support.h"
#include "remote/config_text.h"

using namespace velkor;
using namespace velkor::farlinkd;

namespace {
bool one_line(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

void pools(std::string_view text) {
  auto set = parse_pools(text);
  if (!set) return;
  for (const auto& p : *set) {
    fuzz::check(p.url.size() <= 511 && p.user.size() <= 127 && p.pw.size() <= 127,
                "pool fields fit their widths");
    fuzz::check(one_line(p.url) && one_line(p.user) && one_line(p.pw), "pool fields are one line");
  }
}

void network(std::string_view text) {
  auto v = parse_network(text);
  if (!v) return;
  for (const auto* s : {&v->address, &v->netmask, &v->broadcast, &v->gateway, &v->dns})
    fuzz::check(is_dotted_ipv4(*s), "network values are IPv4 addresses");
  fuzz::check(!network_config(*v).empty(), "a network text is written");
}

void password(std::string_view text) {
  auto p = parse_password_change(text);
  if (!p) return;
  fuzz::check(p->account.size() <= 31 && p->old_pw.size() <= 31 && p->new_pw.size() <= 31,
              "password fields fit their widths");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  (void)until_nul(text);
  (void)leading_number(text);
  (void)is_dotted_ipv4(text);
  pools(text);
  network(text);
  password(text);
  if (auto hash = shadow_hash(text, "root")) (void)crypt_salt(*hash);
  (void)crypt_salt(text);
  for (int k = 0; k < 3; ++k) (void)pool_active(text, k);
  return 0;
}

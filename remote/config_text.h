// The command texts of the configuration commands, parsed into plain values,
// and the texts those commands write: plain functions, tested without a
// board. Every parser refuses (nothing) what would not fit its field or
// would break the file the value goes to; the handler then answers status 4
// and writes nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::farlinkd {

// The text up to its first NUL byte: command texts are C texts.
std::string_view until_nul(std::string_view text);

// A decimal number at the start of `text` (leading blanks and a sign
// allowed, the rest ignored); 0 when it does not start with one. Values past
// the range of int are clamped to it.
long leading_number(std::string_view text);

// Set pools: "pool<n>::URL::worker<n>::W::ipadd<n>::...::pwd<n>::P::endpool<n>"
// groups for n = 1 to 3 in any order. A group missing one of its five
// markers leaves its pool empty. Refused: a value whose end precedes its
// start, wider than its field (URL 511, worker and password 127), or
// holding a line break (the pool configuration is read back line by line).
struct pool_entry {
  std::string url, user, pw;
};
using pool_set = std::array<pool_entry, 3>;
std::optional<pool_set> parse_pools(std::string_view text);

// Set static network: "IP::A::netmask::M::broadcastaddr::B::gateway::G::dns::D::enddns".
// Refused: a missing marker, a value whose end precedes its start, an empty
// value, or one that is not a dotted-decimal IPv4 address.
struct network_values {
  std::string address, netmask, broadcast, gateway, dns;
};
std::optional<network_values> parse_network(std::string_view text);

// Four decimal numbers 0 to 255 separated by "." (no sign, no blank, no
// leading zero).
bool is_dotted_ipv4(std::string_view text);

// The /etc/config/network text for a static address on eth0.
std::string network_config(const network_values& v);

// Change password: "<len account>,<len old>,<len new>,<account><old><new>".
// Refused: a field wider than 95 characters, a length that is negative,
// above 31 or runs past the text.
struct password_change {
  std::string account, old_pw, new_pw;
};
std::optional<password_change> parse_password_change(std::string_view text);

// The password hash of the shadow line whose first field is exactly
// `account`; nothing when there is no such line or its hash is empty.
std::optional<std::string> shadow_hash(std::string_view shadow, std::string_view account);

// The salt of a crypt hash: up to and including its third "$", or the whole
// hash when it has fewer.
std::string crypt_salt(std::string_view hash);

// Pool k of the mining process's "pools" reply is active: its (k+1)-th
// "Stratum Active=" is followed by "true".
bool pool_active(std::string_view pools_output, int k);

}  // namespace velkor::farlinkd

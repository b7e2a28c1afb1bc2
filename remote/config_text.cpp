// The command texts of the configuration commands; see config_text.h.
#include "remote/config_text.h"

#include <climits>
#include <cstdlib>

namespace velkor::farlinkd {

namespace {
// Turns command texts into checked values and builds or reads the configuration texts that belong
// to them, without touching a file itself. The pool and network parsers first locate their markers
// and then cut the values out with between; the password parser splits off three lengths and
// slices the remaining text by them. A parser gives up at the first refused value, so its caller
// never sees a half-filled result.
constexpr size_t URL_MAX = 511, POOL_FIELD_MAX = 127;
constexpr size_t NETWORK_VALUE_MAX = 31;
constexpr size_t PASSWORD_FIELD_MAX = 95, PASSWORD_TEXT_MAX = 31;
constexpr size_t MARKER_GAP = 2;  // the "::" after a marker, skipped whatever it holds

// The text between the end of marker `from` (plus the gap) and the start of
// `to`; nothing when the end comes before the start.
std::optional<std::string_view> between(std::string_view text, size_t from, size_t from_len,
                                        size_t to) {
  // With a 5-character marker at 0 and the next marker at 9, start is 7 and the value is
  // characters 7 and 8. When start equals `to`, the value is empty but not refused.
  size_t start = from + from_len + MARKER_GAP;
  if (start > to) return std::nullopt;
  return text.substr(start, to - start);
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Pool n of the text; an empty pool when a marker is missing, nothing when refused.
std::optional<pool_entry> parse_pool(std::string_view text, int n) {
  const std::string d = std::to_string(n);
  // Each mark is searched from the start of the text, so the groups may come in any order; the
  // order inside a group is enforced only by between.
  const std::string marks[] = {"pool" + d, "::worker" + d, "::ipadd" + d, "::pwd" + d,
                               "::endpool" + d};
  size_t at[5];
  for (size_t i = 0; i < 5; ++i)
    if ((at[i] = text.find(marks[i])) == std::string_view::npos) return pool_entry{};
  auto url = between(text, at[0], marks[0].size(), at[1]);
  auto user = between(text, at[1], marks[1].size(), at[2]);
  // The ipadd marker serves only to end the worker value; what stands between it and the pwd
  // marker is dropped.
  auto pw = between(text, at[3], marks[3].size(), at[4]);
  if (!url || !user || !pw) return std::nullopt;
  if (url->size() > URL_MAX || user->size() > POOL_FIELD_MAX || pw->size() > POOL_FIELD_MAX)
    return std::nullopt;
  if (has_line_break(*url) || has_line_break(*user) || has_line_break(*pw)) return std::nullopt;
  return pool_entry{std::string(*url), std::string(*user), std::string(*pw)};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string_view until_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

long leading_number(std::string_view text) {
  // strtol needs a terminating NUL, which a view into a larger text may not have, hence the copy.
  std::string s(until_nul(text));
  long v = std::strtol(s.c_str(), nullptr, 10);  // saturates at LONG_MIN/LONG_MAX
  // With a 64-bit long, 3000000000 becomes 2147483647 here, so callers can narrow the result to
  // int without changing it.
  return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v;
}

std::optional<pool_set> parse_pools(std::string_view text) {
  pool_set pools;
  for (int n = 1; n <= 3; ++n) {
    auto p = parse_pool(text, n);
    // A refused pool discards the whole set, whereas a pool with a missing marker arrives here as
    // an empty entry and leaves the others usable.
    if (!p) return std::nullopt;
    pools[static_cast<size_t>(n - 1)] = std::move(*p);
  }
  return pools;
}

bool is_dotted_ipv4(std::string_view text) {
  int parts = 0;
  while (parts < 4) {
    size_t len = 0;
    while (len < text.size() && is_digit(text[len])) ++len;
    // A lone "0" passes but "010" does not. The limit of three digits also keeps the number given
    // to atoi at 999 or less.
    if (len == 0 || len > 3 || (len > 1 && text[0] == '0')) return false;
    if (std::atoi(std::string(text.substr(0, len)).c_str()) > 255) return false;
    text.remove_prefix(len);
    // A dot is consumed only after the first three parts, so "1.2.3.4." leaves "." behind and
    // fails the final test for empty text.
    if (++parts < 4) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

std::optional<network_values> parse_network(std::string_view text) {
  static constexpr std::string_view MARKS[] = {"IP",         "::netmask", "::broadcastaddr",
                                               "::gateway",  "::dns",     "::enddns"};
  size_t at[6];
  for (size_t i = 0; i < 6; ++i)
    if ((at[i] = text.find(MARKS[i])) == std::string_view::npos) return std::nullopt;
  std::string values[5];
  for (size_t i = 0; i < 5; ++i) {
    auto v = between(text, at[i], MARKS[i].size(), at[i + 1]);
    // network_config puts these values between single quotes; text of digits and dots alone can
    // neither close a quote nor start another line.
    if (!v || v->empty() || v->size() > NETWORK_VALUE_MAX || !is_dotted_ipv4(*v))
      return std::nullopt;
    values[i] = std::string(*v);
  }
  // Marker order in the text: address, netmask, broadcast, gateway, DNS server.
  return network_values{values[0], values[1], values[2], values[3], values[4]};
}

std::string network_config(const network_values& v) {
  return "config interface 'loopback'\n"
         "\toption ifname 'lo'\n"
         "\toption proto 'static'\n"
         "\toption ipaddr '127.0.0.1'\n"
         "\toption netmask '255.0.0.0'\n"
         "\n"
         "config interface 'lan'\n"
         "\toption ifname 'eth0'\n"
         "\toption proto 'static'\n"
         "\toption ipaddr '" + v.address + "'\n"
         "\toption netmask '" + v.netmask + "'\n"
         "\toption gateway '" + v.gateway + "'\n"
         "\toption broadcast '" + v.broadcast + "'\n"
         "\toption dns '" + v.dns + "'\n"
         "\n";
}

std::optional<password_change> parse_password_change(std::string_view text) {
  // Three length fields, then the rest of the text (which may hold ",").
  std::string_view fields[4];
  size_t count = 0;
  size_t i = 0;
  while (count < 4) {
    while (i < text.size() && text[i] == ',') ++i;
    if (i >= text.size()) break;
    // "2,1,3,abcdef" yields "2", "1", "3" and "abcdef", which the lengths then cut into "ab", "c"
    // and "def". Only the first three fields end at a comma.
    size_t end = count < 3 ? text.find(',', i) : text.size();
    if (end == std::string_view::npos) end = text.size();
    fields[count++] = text.substr(i, end - i);
    i = end;
  }
  long len[3];
  for (size_t k = 0; k < 4; ++k)
    if (fields[k].size() > PASSWORD_FIELD_MAX) return std::nullopt;
  size_t total = 0;
  for (size_t k = 0; k < 3; ++k) {
    // A field that was not found is an empty view and counts as length 0.
    len[k] = leading_number(fields[k]);
    if (len[k] < 0 || static_cast<size_t>(len[k]) > PASSWORD_TEXT_MAX) return std::nullopt;
    total += static_cast<size_t>(len[k]);
  }
  std::string_view texts = fields[3];
  // Keeps the offsets below inside the text, since substr throws when it starts past the end.
  // Characters left over after the three parts are ignored.
  if (total > texts.size()) return std::nullopt;
  password_change c;
  c.account = std::string(texts.substr(0, static_cast<size_t>(len[0])));
  c.old_pw = std::string(texts.substr(static_cast<size_t>(len[0]), static_cast<size_t>(len[1])));
  c.new_pw = std::string(texts.substr(static_cast<size_t>(len[0] + len[1]), static_cast<size_t>(len[2])));
  return c;
}

std::optional<std::string> shadow_hash(std::string_view shadow, std::string_view account) {
  while (!shadow.empty()) {
    size_t nl = shadow.find('\n');
    std::string_view line = shadow.substr(0, nl);
    // The line is removed before it is tested, so the continue below moves on to the next one. A
    // last line without a newline empties the view and ends the loop.
    shadow.remove_prefix(nl == std::string_view::npos ? shadow.size() : nl + 1);
    size_t c1 = line.find(':');
    if (c1 == std::string_view::npos || line.substr(0, c1) != account) continue;
    std::string_view rest = line.substr(c1 + 1);
    std::string_view hash = rest.substr(0, rest.find(':'));
    // The first line for the account decides; a later line with the same name is not tried.
    if (hash.empty()) return std::nullopt;
    return std::string(hash);
  }
  return std::nullopt;
}

std::string crypt_salt(std::string_view hash) {
  size_t pos = 0;
  for (int n = 0; n < 3; ++n) {
    // For "$6$ab$xyz" the three finds stop at 0, 2 and 5, pos ends at 6 and the result is
    // "$6$ab$".
    pos = hash.find('$', pos);
    if (pos == std::string_view::npos) return std::string(hash);
    ++pos;
  }
  return std::string(hash.substr(0, pos));
}

bool pool_active(std::string_view output, int k) {
  static constexpr std::string_view KEY = "Stratum Active=";
  size_t at = std::string_view::npos, from = 0;
  for (int n = 0; n <= k; ++n) {
    at = output.find(KEY, from);
    if (at == std::string_view::npos) return false;
    // Continuing behind the key makes the next round find the following pool; for k = 1 the second
    // match is used.
    from = at + KEY.size();
  }
  std::string_view value = output.substr(at + KEY.size());
  value = value.substr(0, value.find_first_of(",|"));
  return value.starts_with("true");
}

}  // namespace velkor::farlinkd

// The texts of the status replies; see status_text.h.
//
// A copied value stops at the next "," (the item's end), but also at a "|"
// or a line end: the last item of a section is followed by the section
// separator and the client's line end, which are not part of the value.
#include "remote/status_text.h"

#include <algorithm>

#include "remote/frame.h"

namespace velkor::farlinkd {

using farlink::split_runs;

namespace {
constexpr size_t SECTION_MAX = 2047;     // one section of EDEVS or POOLS
constexpr size_t ERROR_FIELD_MAX = 31;   // time, level and code of an error line
constexpr size_t POOL_VALUE_MAX = 255;   // a line of the pool configuration

// The leading comma ties a key to the start of an item: ",Power=" cannot match inside ",Pool
// Power=". It also separates the items in the reply, which follow the order of this table.
constexpr std::string_view SUMMARY_KEYS[] = {
    ",Elapsed=",       ",Uptime=",          ",MHS av=",          ",Voltage=",
    ",Temperature=",   ",Fan Speed In=",    ",Fan Speed Out=",   ",freq_avg=",
    ",Pool Rejected%=", ",Power=",          ",Chip Data=",       ",Power Fanspeed=",
};
// "ASC=" opens its section and therefore has no comma before it; "POOL=" below is the same.
constexpr std::string_view EDEVS_KEYS[] = {
    "ASC=", ",Slot=", ",MHS av=", ",Chip Frequency=", ",Effective Chips=", ",Last Valid Work=",
    ",PCB SN=",
};
constexpr std::string_view POOLS_KEYS[] = {"POOL=", ",URL=", ",User=", ",Stratum Active="};
constexpr std::string_view LIQUID_KEY = ",Liquid Cooling=";
constexpr std::string_view STATUS_OK = "STATUS=S";

// Text read from a file ends at its first NUL byte, as the client's C text would.
std::string_view c_text(const std::optional<std::string>& s) {
  // The result is a view into the caller's string, which has to outlive it. A missing string and
  // one that starts with NUL both read as empty.
  if (!s) return {};
  std::string_view v = *s;
  return v.substr(0, v.find('\0'));
}

std::string_view trim_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Section 0 is the status, sections 1 to 3 the devices or pools; anything behind them is left out.
template <size_t N>
std::string sections_text(std::string_view name, const std::string_view (&keys)[N],
                          const std::optional<std::string>& output) {
  std::string_view text = c_text(output);
  if (text.find(STATUS_OK) == std::string_view::npos) return {};
  auto sections = split_runs(text, '|');
  // A missing section reads as empty text, so copy_field still writes its keys and the layout
  // stays fixed. With one pool, sections 2 and 3 each become "POOL=,URL=,User=,Stratum Active=|".
  auto section = [&](size_t i) {
    return i < sections.size() ? sections[i].substr(0, SECTION_MAX) : std::string_view();
  };
  std::string out(name);
  copy_field(out, ",Msg=", section(0));
  out += '|';
  for (size_t i = 1; i <= 3; ++i) {
    for (auto key : keys) copy_field(out, key, section(i));
    out += '|';
  }
  return out;
}
}  // namespace

bool reply_area::put_whole(std::string_view s) {
  // An exact fit is accepted. left() cannot wrap below zero, because put and put_whole both keep
  // the text within the capacity.
  if (s.size() > left()) return false;
  text_.append(s);
  return true;
}

void copy_field(std::string& out, std::string_view key, std::string_view text) {
  out += key;
  size_t at = text.find(key);
  if (at == std::string_view::npos) return;
  size_t start = at + key.size();
  // In ",Power=3400,Chip" the key ",Power=" is found at 0, start is 7 and end 11, which gives
  // "3400". The max matters only for an empty key, where the search begins one past the match.
  size_t end = text.find_first_of(",|\r\n", std::max(start, at + 1));
  if (end == std::string_view::npos) end = text.size();
  out += text.substr(start, std::min(end - start, FIELD_VALUE_MAX));
}

std::string last_line(std::string_view file_text) {
  // Trimmed before the search, or a final newline would make the last line empty: "a\nb\n\n" gives
  // "b".
  file_text = trim_line_end(file_text);
  size_t nl = file_text.find_last_of('\n');
  std::string_view line = nl == std::string_view::npos ? file_text : file_text.substr(nl + 1);
  return std::string(trim_line_end(line));
}

std::string error_codes_text(const std::vector<std::string>& last_lines) {
  std::string out;
  // Each level numbers its own codes from 0, so the final values are also the counts. Levels 0, 1,
  // 0 with codes 11, 22, 33 give ",Error Code 0=11,Factory Error Code 0=22,Error Code 1=33" and
  // the counts 2 and 1.
  int errors = 0, factory = 0;
  for (const auto& line : last_lines) {
    auto fields = split_runs(line, '|');
    if (fields.size() < 2) continue;
    std::string_view level = fields[1].substr(0, ERROR_FIELD_MAX);
    // A line without a code is still counted, with an empty value. Lines of fewer than two fields,
    // or of another level, are neither copied nor counted.
    std::string code(fields.size() > 2 ? fields[2].substr(0, ERROR_FIELD_MAX) : std::string_view());
    if (level == "0") out += ",Error Code " + std::to_string(errors++) + "=" + code;
    else if (level == "1") out += ",Factory Error Code " + std::to_string(factory++) + "=" + code;
  }
  return out + ",Error Code Count=" + std::to_string(errors) +
         ",Factory Error Code Count=" + std::to_string(factory);
}

std::string summary_text(const std::optional<std::string>& output, std::string_view error_part) {
  std::string_view text = c_text(output);
  if (text.empty()) return {};
  std::string out = "SUMMARY";
  out += error_part;
  // A reply without the status mark still reports the error codes, but no mining values.
  if (text.find(STATUS_OK) == std::string_view::npos) return out;
  for (auto key : SUMMARY_KEYS) copy_field(out, key, text);
  size_t liquid = text.find(LIQUID_KEY);
  // Unlike copy_field, this takes everything to the end of the text, commas and "|" included, and
  // writes nothing when the key is absent.
  if (liquid != std::string_view::npos) out += trim_line_end(text.substr(liquid));
  return out;
}

std::string edevs_text(const std::optional<std::string>& output) {
  return sections_text("EDEVS", EDEVS_KEYS, output);
}

std::string pools_text(const std::optional<std::string>& output) {
  return sections_text("POOLS", POOLS_KEYS, output);
}

std::string switches_text(long pools_switch, bool sshd_on) {
  return "web_pool=" + std::to_string(std::max(pools_switch, 0L)) +
         ",sshd=" + (sshd_on ? "1" : "0");
}

std::string accounts_text(const std::array<account_view, 4>& accounts) {
  std::string out;
  // Each entry adds at least "=", so out is empty only before the first one. A default account
  // reads "=-1".
  for (const auto& a : accounts)
    out += (out.empty() ? "" : " ") + a.name + "=" + std::to_string(a.level);
  return out;
}

std::string pool_config_text(const std::array<pool_view, 3>& pools) {
  std::string out;
  // The "#" follows empty values too, so positions hold: an unset pool gives "###".
  for (const auto& p : pools) out += p.url + "#" + p.user + "#" + p.pw + "#";
  return out;
}

pool_view pool_from_lines(std::string_view uciout) {
  std::string values[3];
  for (auto& v : values) {
    if (uciout.empty()) break;
    size_t nl = uciout.find('\n');
    std::string_view line = uciout.substr(0, nl);
    // Without a newline nl + 1 would wrap to 0 and the same line would be read again for the next
    // value.
    uciout.remove_prefix(nl == std::string_view::npos ? uciout.size() : nl + 1);
    // The whole line is already consumed, so the cut-off rest of a long one does not spill into
    // the next value.
    v = std::string(line.substr(0, POOL_VALUE_MAX));
  }
  return {values[0], values[1], values[2]};
}

}  // namespace velkor::farlinkd

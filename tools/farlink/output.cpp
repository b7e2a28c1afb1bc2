// How farlink shows a reply; see output.h.
//
// Device status reads "miner#MAC#power#switches#accounts#mining", where the
// mining part is "SUMMARY,k=v,..." then "EDEVS,Msg=..|slot|slot|slot|" then
// "POOLS,Msg=..|pool|pool|pool|". Device information reads
// "miner|MAC|power|switches|accounts|url#worker#password#..." (three pools).
// Both are parsed into one report: the error codes are taken out of the
// summary into their own group, and every part is printed as fields and
// tables (one row per hash board, one per pool), or as the same structure
// in JSON.
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace farlink_tool {

using velkor::farlink::reply;

namespace {
// One "key=value" pair, both kept as text. A group is a vector rather than a map, so items keep
// the order of the reply and repeated keys survive.
struct item {
  std::string key, value;
};
using group = std::vector<item>;

// The error-code part of SUMMARY: the codes of level 0 ("Error Code <i>")
// and level 1 ("Factory Error Code <i>") and their counts.
struct errors {
  // Set by take_errors as soon as one error item is found; it tells "no codes" from "not
  // reported".
  bool present = false;
  std::string count, factory_count;
  std::vector<std::string> codes, factory_codes;
};

// Filled by parse_report for both commands. Device information (code 1) sets only the first five
// fields and the pools; the rest comes from the mining part of device status (code 19).
struct report {
  std::string miner, mac, power;
  group switches, accounts, summary;
  errors errs;
  bool has_summary = false;
  std::string boards_msg, pools_msg;
  std::vector<group> boards, pools;
};

// Splits at every `sep` (empty fields kept).
std::vector<std::string> split_all(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // Running to i == s.size() emits the last part too, so the result has at least one element and
  // callers may read parts[0]. "a||b" gives "a", "", "b", and an empty string gives one empty
  // part.
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Splits at the first `count` separators; the last part keeps the rest.
std::vector<std::string> split_first(std::string_view s, char sep, size_t count) {
  // With count 2, "a#b#c#d" gives "a", "b", "c#d".
  std::vector<std::string> out;
  while (out.size() < count) {
    size_t p = s.find(sep);
    if (p == std::string_view::npos) break;
    out.emplace_back(s.substr(0, p));
    s.remove_prefix(p + 1);
  }
  out.emplace_back(s);
  // Pads a short input with empty strings, so the result has exactly count + 1 parts and callers
  // can index them without checking: "a" with count 2 gives "a", "", "".
  out.resize(count + 1);
  return out;
}

group parse_items(std::string_view s, char sep) {
  group g;
  for (auto& part : split_all(s, sep)) {
    // Skips the empty part left by a leading or doubled separator, such as the comma right after
    // "SUMMARY".
    if (part.empty()) continue;
    // Only the first "=" separates, so a value may contain more of them: "URL=x?a=1" has the value
    // "x?a=1". A part without "=" becomes a key with an empty value.
    size_t eq = part.find('=');
    if (eq == std::string::npos) g.push_back({part, ""});
    else g.push_back({part.substr(0, eq), part.substr(eq + 1)});
  }
  return g;
}

// "NAME,Msg=...|g1|g2|g3|" into its message and groups.
void parse_section(std::string_view s, std::string& msg, std::vector<group>& groups) {
  auto parts = split_all(s, '|');
  // The section name itself parses as a key without a value and is ignored; only Msg is taken.
  // "POOLS,Msg=ok|POOL=0,URL=x|" gives the message "ok" and one group, as the empty part after the
  // last "|" is dropped.
  group head = parse_items(parts[0], ',');
  for (auto& it : head)
    if (it.key == "Msg") msg = it.value;
  for (size_t i = 1; i < parts.size(); ++i)
    if (!parts[i].empty()) groups.push_back(parse_items(parts[i], ','));
}

// Moves the error-code items of the summary into `e`.
void take_errors(group& summary, errors& e) {
  group rest;
  for (auto& it : summary) {
    // The exact count keys are tested before the prefixes, because "Error Code Count" also starts
    // with "Error Code " and would otherwise be stored as a code.
    if (it.key == "Error Code Count") e.count = it.value;
    else if (it.key == "Factory Error Code Count") e.factory_count = it.value;
    else if (it.key.starts_with("Factory Error Code ")) e.factory_codes.push_back(it.value);
    else if (it.key.starts_with("Error Code ")) e.codes.push_back(it.value);
    else {
      rest.push_back(std::move(it));
      // Skips the line that sets `present`, so ordinary summary items do not count as an error
      // report.
      continue;
    }
    e.present = true;
  }
  summary = std::move(rest);
}

void parse_mining(std::string_view s, report& r) {
  // The parts are located by their markers, not by counting separators, so either may be missing.
  // npos is the largest size_t, so the minimum below is the first marker present, or the whole
  // text when there is none.
  size_t edevs = s.find("EDEVS,Msg="), pools = s.find("POOLS,Msg=");
  size_t summary_end = std::min(edevs, pools);
  std::string_view summary = s.substr(0, summary_end);
  while (summary.ends_with('|')) summary.remove_suffix(1);  // the liquid-cooling tail keeps its "|"
  if (summary.starts_with("SUMMARY")) {
    r.has_summary = true;
    // 7 is the length of "SUMMARY".
    r.summary = parse_items(summary.substr(7), ',');
    take_errors(r.summary, r.errs);
  }
  // The boards run up to the pools marker. Without one, pools is npos and the computed length is
  // far too large, which substr cuts at the end of the text.
  if (edevs != std::string_view::npos)
    parse_section(s.substr(edevs, pools > edevs ? pools - edevs : std::string_view::npos),
                  r.boards_msg, r.boards);
  if (pools != std::string_view::npos) parse_section(s.substr(pools), r.pools_msg, r.pools);
}

report parse_report(uint32_t code, const std::string& data) {
  report r;
  char sep = code == 19 ? '#' : '|';
  // Five splits leave six parts, and the last keeps its own separators: the mining text of code
  // 19, or the "#"-separated pool fields of code 1.
  auto parts = split_first(data, sep, 5);
  r.miner = parts[0];
  r.mac = parts[1];
  r.power = parts[2];
  r.switches = parse_items(parts[3], ',');
  // Accounts are separated by spaces, switches by commas.
  r.accounts = parse_items(parts[4], ' ');
  if (code == 19) {
    parse_mining(parts[5], r);
    return r;
  }
  auto values = split_all(parts[5], '#');
  // Three pools of three fields need indexes 0 to 8. Missing fields become empty, so three rows
  // are produced even for a short reply; pool 2 takes values 3, 4 and 5.
  values.resize(9);
  for (size_t n = 0; n < 3; ++n)
    r.pools.push_back({{"Pool", std::to_string(n + 1)},
                       {"URL", values[3 * n]},
                       {"User", values[3 * n + 1]},
                       {"Password", values[3 * n + 2]}});
  return r;
}

std::string inline_items(const group& g) {
  std::string s;
  for (const auto& it : g) s += (s.empty() ? "" : " ") + it.key + "=" + it.value;
  return s;
}

// Lays rows out by position: the headings are the keys of the first row, and later rows are
// printed beneath them without comparing keys.
std::string table(const std::vector<group>& rows) {
  if (rows.empty()) return "  (none)\n";
  std::vector<size_t> width;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      // Covers the key and value of each row, so no cell is wider than its column and the
      // subtraction in `line` cannot wrap around.
      width[i] = std::max({width[i], row[i].key.size(), row[i].value.size()});
    }
  auto line = [&](const group& row, bool keys) {
    std::string s = " ";
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string& cell = keys ? row[i].key : row[i].value;
      s += " " + cell + std::string(width[i] - cell.size(), ' ');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s + "\n";
  };
  std::string out = line(rows[0], true);
  for (const auto& row : rows) out += line(row, false);
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// "Errors:    2: 203 320" and "Factory:   0"; "(not reported)" without them.
std::string errors_text(const errors& e) {
  if (!e.present) return "Errors:    (not reported)\n";
  auto line = [](const char* label, const std::string& count, const std::vector<std::string>& codes) {
    // Codes can arrive without their count; the count is then shown as "?", as in "Errors:    ?:
    // 203".
    std::string s = std::string(label) + (count.empty() ? "?" : count);
    return s + (codes.empty() ? "" : ": " + joined(codes)) + "\n";
  };
  return line("Errors:    ", e.count, e.codes) + line("Factory:   ", e.factory_count, e.factory_codes);
}

std::string report_text(uint32_t code, const report& r) {
  std::string s = "Miner:     " + r.miner + "\nMAC:       " + r.mac + "\nPower:     " + r.power +
                  "\nSwitches:  " + inline_items(r.switches) +
                  "\nAccounts:  " + inline_items(r.accounts) + "\n";
  if (code == 19) {
    s += errors_text(r.errs);
    // The longest key sets the column. With a longest key of 7 characters, a 3-character key gets
    // 7 - 3 + 2 = 6 spaces, so values line up two spaces after the longest key.
    size_t w = 0;
    for (const auto& it : r.summary) w = std::max(w, it.key.size());
    s += r.has_summary ? (r.summary.empty() ? "Summary:   (mining process not answering)\n" : "Summary:\n")
                       : "Summary:   (none)\n";
    for (const auto& it : r.summary)
      s += "  " + it.key + std::string(w - it.key.size() + 2, ' ') + it.value + "\n";
    s += "Boards:" + (r.boards_msg.empty() ? "" : " " + r.boards_msg) + "\n" + table(r.boards);
    s += "Pools:" + (r.pools_msg.empty() ? "" : " " + r.pools_msg) + "\n";
  } else {
    s += "Pools:\n";
  }
  return s + table(r.pools);
}

std::string json_group(const group& g) {
  std::string s = "{";
  // Values stay JSON strings even when they look like numbers, and a repeated key is written
  // again.
  for (size_t i = 0; i < g.size(); ++i)
    s += (i ? "," : "") + json_string(g[i].key) + ":" + json_string(g[i].value);
  return s + "}";
}

std::string json_groups(const std::vector<group>& gs) {
  std::string s = "[";
  for (size_t i = 0; i < gs.size(); ++i) s += (i ? "," : "") + json_group(gs[i]);
  return s + "]";
}

std::string json_strings(const std::vector<std::string>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + json_string(v[i]);
  return s + "]";
}

// A count as a JSON number, or null when it was not reported.
std::string json_count(const std::string& count) {
  // Digits are written unquoted as they came; an empty or otherwise non-numeric count gives null.
  bool digits = !count.empty() && count.find_first_not_of("0123456789") == std::string::npos;
  return digits ? count : "null";
}

std::string errors_json(const errors& e) {
  if (!e.present) return "null";
  return "{\"count\":" + json_count(e.count) + ",\"codes\":" + json_strings(e.codes) +
         ",\"factory_count\":" + json_count(e.factory_count) +
         ",\"factory_codes\":" + json_strings(e.factory_codes) + "}";
}

// The errors, summary and boards keys exist only for code 19. There, null means the part was
// absent, while {} or [] means it held nothing. The section messages are not repeated here; they
// remain in the raw "data" string that format_json writes.
std::string report_json(uint32_t code, const report& r) {
  std::string s = "{\"miner\":" + json_string(r.miner) + ",\"mac\":" + json_string(r.mac) +
                  ",\"power\":" + json_string(r.power) + ",\"switches\":" + json_group(r.switches) +
                  ",\"accounts\":" + json_group(r.accounts);
  if (code == 19)
    s += ",\"errors\":" + errors_json(r.errs) +
         ",\"summary\":" + (r.has_summary ? json_group(r.summary) : "null") +
         ",\"boards\":" + json_groups(r.boards);
  return s + ",\"pools\":" + json_groups(r.pools) + "}";
}

// Only a successful reply with data is parsed. For any other status the data is shown as it came.
bool is_report(uint32_t code, const reply& r) {
  return (code == 1 || code == 19) && r.head.word8 == 0 && !r.data.empty();
}

// The size must be exactly 4 because get_u32 reads four bytes from the data.
bool is_version(uint32_t code, const reply& r) {
  return code == 0 && r.head.word8 == 0 && r.data.size() == 4;
}
}  // namespace

std::string json_string(std::string_view bytes) {
  std::string s = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c == '\n') {
      s += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      // Room for the six characters of an escape and the terminator.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      s += esc;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

std::string format_text(uint32_t code, const reply& r) {
  using velkor::farlink::status_text;
  std::string s = "status " + std::to_string(r.head.word8) + " (" + status_text(r.head.word8) + ")\n";
  if (is_version(code, r))
    return s + "API version " +
           std::to_string(velkor::farlink::get_u32(reinterpret_cast<const uint8_t*>(r.data.data()))) +
           "\n";
  if (is_report(code, r)) return s + report_text(code, parse_report(code, r.data));
  // Adds a newline only when the data lacks one, so the output ends in exactly the line end it
  // needs.
  if (!r.data.empty()) s += r.data + (r.data.back() == '\n' ? "" : "\n");
  return s;
}

std::string format_json(uint32_t code, const std::string& name, const reply& r) {
  // "data" carries the raw reply in every case; api_version and report are additions for replies
  // that can be decoded.
  std::string s = "{\"command\":" + std::to_string(code) + ",\"name\":" + json_string(name) +
                  ",\"status\":" + std::to_string(r.head.word8) +
                  ",\"status_text\":" + json_string(velkor::farlink::status_text(r.head.word8)) +
                  ",\"data\":" + json_string(r.data);
  if (is_version(code, r))
    s += ",\"api_version\":" +
         std::to_string(velkor::farlink::get_u32(reinterpret_cast<const uint8_t*>(r.data.data())));
  if (is_report(code, r)) s += ",\"report\":" + report_json(code, parse_report(code, r.data));
  return s + "}\n";
}

}  // namespace farlink_tool

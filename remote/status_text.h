// The texts of the status replies (device status 19, device information 1),
// built from what the report programs, the mining process's client, the
// configuration files and the error-code directory gave: plain functions of
// their inputs, so that every rule of the texts is tested without a board.
//
// A reply lives in a reply_area of 4096 bytes that never grows past its end:
// parts written in order are cut where the area ends, except the three
// mining texts, each of which is written whole or not at all.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::farlinkd {

class reply_area {
 public:
  explicit reply_area(size_t capacity = 4096) : capacity_(capacity) {}
  size_t left() const { return capacity_ - text_.size(); }
  // Appends what fits of `s`.
  void put(std::string_view s) { text_.append(s.substr(0, left())); }
  // Appends `s` only when all of it fits; false when it was dropped.
  bool put_whole(std::string_view s);
  const std::string& text() const { return text_; }

 private:
  size_t capacity_;
  std::string text_;
};

inline constexpr size_t FIELD_VALUE_MAX = 256;  // a copied value

// Copies key `key` from `text` onto `out`: the key, then its value, the
// characters after the key's first occurrence up to the next "," or "|" or
// line end (at most 256); the key with an empty value when it is absent.
void copy_field(std::string& out, std::string_view key, std::string_view text);

// The error-code part of SUMMARY from the last lines of the entries of the
// error-code directory, in directory order: ",Error Code <i>=<code>" for
// level 0, ",Factory Error Code <i>=<code>" for level 1, then the two
// counts. Lines are "time|level|code|reason" ("|" runs count as one).
std::string error_codes_text(const std::vector<std::string>& last_lines);

// The last line of a file's text, without its line end ("" for none).
std::string last_line(std::string_view file_text);

// SUMMARY: nothing when `output` is missing or empty; else "SUMMARY", the
// error-code part (`error_part`, empty when the directory could not be
// read) and, when the output holds "STATUS=S", the copied summary keys and
// the liquid-cooling tail.
std::string summary_text(const std::optional<std::string>& output, std::string_view error_part);

// EDEVS and POOLS: nothing unless the output holds "STATUS=S"; else `name`,
// ",Msg=" of the status section and "|", then for each of the three device
// (or pool) sections, present or not, the keys of that text and "|".
std::string edevs_text(const std::optional<std::string>& output);
std::string pools_text(const std::optional<std::string>& output);

// "web_pool=<n>,sshd=<0|1>"; a missing or negative switch reads as 0.
std::string switches_text(long pools_switch, bool sshd_on);

// "<name>=<level>" of the four accounts, separated by blanks; a missing
// name is empty, a missing level -1.
struct account_view {
  std::string name;
  long level = -1;
};
std::string accounts_text(const std::array<account_view, 4>& accounts);

// The pool configuration of device information: for pools 1 to 3 the URL,
// worker and password, each followed by "#".
struct pool_view {
  std::string url, user, pw;
};
std::string pool_config_text(const std::array<pool_view, 3>& pools);

// The first three lines of `uciout` (each cut to 255 characters, one line
// end removed) as URL, worker and password; nothing read gives empty values.
pool_view pool_from_lines(std::string_view uciout);

}  // namespace velkor::farlinkd

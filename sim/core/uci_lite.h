// A small reader and writer of the UCI file syntax for the simulator's own
// needs: it reads the configuration the stand-ins and the model follow
// (pools, fans, platform, miner) and writes the tree's files in the form
// that `uci commit` produces. Quotes, escapes, comments and lists are read;
// a file the reader cannot follow reads as empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::sim::uci {

struct option {
  std::string name;
  std::vector<std::string> values;  // one for an option, the items for a list
  bool is_list = false;
};

struct section {
  std::string type;
  std::string name;  // empty for an anonymous section
  std::vector<option> options;
  const option* find(std::string_view opt) const;
};

struct file {
  std::vector<section> sections;
  const section* find(std::string_view name) const;
  // The option's value (first item of a list), or nothing.
  std::optional<std::string> get(std::string_view sec, std::string_view opt) const;
};

file parse(std::string_view text);
std::optional<file> load(const std::string& path);

// Writer: sections in the order given, options tab-indented and single-quoted.
class writer {
 public:
  writer& section(std::string_view type, std::string_view name = {});
  writer& option(std::string_view name, std::string_view value);
  writer& option(std::string_view name, long value);
  writer& list(std::string_view name, std::string_view value);
  // The whole file: each section after a blank line, a blank line at the end.
  std::string text() const { return text_ + "\n"; }

 private:
  std::string text_;
};

}  // namespace velkor::sim::uci

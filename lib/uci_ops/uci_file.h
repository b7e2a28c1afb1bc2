// The UCI configuration file syntax: a reader that accepts what the
// configuration tools of the board accept, and a writer whose output those
// tools read back unchanged.
//
// A package is the whole file: sections in file order, each with its options
// in order. Named and anonymous sections are both kept (the access layer
// addresses sections by name only, but a rewrite must not drop the others).
// Sections live in a deque so that pointers to them stay valid while
// sections are appended.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "root/result.h"

namespace velkor::uci {

struct option {
  std::string name;
  bool is_list = false;
  std::vector<std::string> values;  // a string option has exactly one, never empty
};

struct section {
  std::string type;
  std::string name;  // empty for an anonymous section
  std::vector<option> options;

  option* find(std::string_view opt);
  const option* find(std::string_view opt) const;
};

struct package {
  std::deque<section> sections;

  // The named section `name`; anonymous sections are never found.
  section* find(std::string_view name);
};

// Section and option names: [A-Za-z0-9_]+.
bool valid_name(std::string_view name);
// Section types: printable ASCII without blanks, at least one character.
bool valid_type(std::string_view type);

// Parses a whole file. Any syntax error refuses the whole file; the result
// names the line.
result parse(std::string_view text, package& out);

// The file as the configuration tools write it: no package line, for each
// section a blank line, "config TYPE 'NAME'" and one tab-indented line per
// option or list item, every value single-quoted; then a final line break.
std::string serialize(const package& pkg);

// Single-quotes a value: ' becomes '\''.
std::string quote(std::string_view value);

// Reads and parses the file at the board path `path` (root-mapped); nothing
// when the file is missing, unreadable, too large or not in UCI syntax.
std::optional<package> load(std::string_view path);

// Writes the package to the board path atomically (old or new content
// survives a power cut; mode and owner kept).
bool save(std::string_view path, const package& pkg);

}  // namespace velkor::uci

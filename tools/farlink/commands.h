// The subcommands of farlink: one per command code of the remote management
// protocol, plus `raw`. Each turns its arguments into the command text that
// the daemon expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace farlink_tool {

struct subcommand {
  const char* name;
  uint32_t code;        // ignored for `raw`, which takes its code as an argument
  const char* args;     // usage of the arguments
  const char* summary;  // one line for the help text
};

// The row named `name`, or nullptr.
const subcommand* find_subcommand(const std::string& name);

// All rows, in code order, `raw` last.
const std::vector<subcommand>& subcommands();

// What a subcommand sends: code, command text, and for `upgrade` the path
// of the package that follows the frame.
struct request_plan {
  uint32_t code = 0;
  std::string text;
  std::string package_path;
};

// Builds the plan from the subcommand's arguments; nothing, with `error`
// set, when they do not fit.
std::optional<request_plan> plan_request(const subcommand& sc, const std::vector<std::string>& args,
                                         std::string& error);

}  // namespace farlink_tool

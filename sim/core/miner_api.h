// The reply texts of the mining process's API for the query words summary,
// edevs and pools: one line of sections separated by "|", items key=value
// separated by ",", the status section first. The figures come from the
// live model (its state file) and the running process (elapsed time).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tree.h"

namespace velkor::sim {

// The reply for a query word, or nothing when no mining process answers
// (none runs, or it has lost its API thread).
std::optional<std::string> api_query(const board& b, std::string_view word);

// `cgminer-api [-o] <word>` or `cgminer-api '<action>|<params>'`.
int cgminer_api_main(const board& b, const std::vector<std::string>& args);

}  // namespace velkor::sim

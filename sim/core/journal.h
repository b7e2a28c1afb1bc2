// The journal of the stand-ins: one line per call, appended in one write to
// <tree>/sim/journal, so that tests can read what the daemons asked for.
//
// Line: "<UTC time> <program> <arguments...>[ <<< <standard input>]", the
// program as it was called (a board path such as /etc/init.d/cgminer, or a
// bare name found on PATH), each argument quoted like a shell word when it
// is not a plain word. Paths inside the tree are shown as board paths
// ("<tree>/sys/fs/pstore/" as "/sys/fs/pstore/").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/tree.h"

namespace velkor::sim {

std::string journal_line(std::string_view program, const std::vector<std::string>& args,
                         std::string_view stdin_note = {});

bool journal(const board& b, std::string_view program, const std::vector<std::string>& args,
             std::string_view stdin_note = {});

}  // namespace velkor::sim

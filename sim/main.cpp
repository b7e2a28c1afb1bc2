// velkor-sim: the simulated appliance. Parses the command line and hands
// each command to sim_core; `velkor-sim standin ...` is how the stand-in
// scripts of a tree run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/standins.h"
#include "core/tree.h"

namespace {

// Goes to stdout when help is asked for, and to stderr when main ends with status 2.
const char* k_usage =
    "usage: velkor-sim init <dir> [--platform ALLWINNER_H6|ALLWINNER_H3|ZYNQ] [--boards 0-3]\n"
    "                         [--psu common|eeprom|none] [--liquid] [--powers-ini] [--factory]\n"
    "                         [--keys <dir>]\n"
    "       velkor-sim run <dir>                 step the model ten times a second\n"
    "       velkor-sim inject <dir> <fault> [args]\n"
    "       velkor-sim status <dir>\n"
    "       velkor-sim plot <trace.csv> -o <chart.svg>\n"
    "faults: miner-kill, miner-hang, miner-zombie, sensor <slot> [reads|forever],\n"
    "        fan-stall <fan>, fan-slow <fan> [percent], psu-error <word>, ambient <celsius>,\n"
    "        unplug <slot>, low-memory [kB], chips <slot> <n>, hashrate <slot> <percent>,\n"
    "        elapsed <seconds>, pstore, clear\n";

// readlink does not terminate the buffer, so the string is built from the returned length. A
// failed call gives an empty path.
std::string self_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

using args_t = std::vector<std::string>;
using velkor::sim::init_options;

// The options of init: flag, whether it takes a value, and what it sets.
const struct {
  const char* flag;
  // When true, cmd_init takes the next argument as the value and does not look at it as an option.
  bool value;
  void (*set)(init_options& o, const std::string& v);
} k_init_options[] = {
    {"--platform", true, [](init_options& o, const std::string& v) { o.platform = v; }},
    {"--boards", true, [](init_options& o, const std::string& v) { o.boards = std::atoi(v.c_str()); }},
    {"--psu", true, [](init_options& o, const std::string& v) { o.psu = v; }},
    {"--keys", true, [](init_options& o, const std::string& v) { o.keys_dir = v; }},
    {"--liquid", false, [](init_options& o, const std::string&) { o.liquid = true; }},
    {"--powers-ini", false, [](init_options& o, const std::string&) { o.powers_ini = true; }},
    {"--factory", false, [](init_options& o, const std::string&) { o.factory = true; }},
};

// a[0] is the directory, which main guarantees through min_args, so the options start at index 1.
// Returns 2 for a bad option, which makes main print the usage, and 1 when the tree could not be
// made.
int cmd_init(const args_t& a) {
  init_options o;
  o.program = self_path();
  for (size_t i = 1; i < a.size(); ++i) {
    bool known = false;
    for (const auto& opt : k_init_options) {
      // A flag that needs a value but stands last matches no row, so it is reported as an unknown
      // option.
      if (a[i] != opt.flag || (opt.value && i + 1 >= a.size())) continue;
      opt.set(o, opt.value ? a[++i] : std::string());
      known = true;
      break;
    }
    if (!known) {
      std::fprintf(stderr, "velkor-sim init: unknown option %s\n", a[i].c_str());
      return 2;
    }
  }
  // init_tree reports failure as a text; an empty one means success.
  std::string err = velkor::sim::init_tree(a[0], o);
  if (!err.empty()) {
    std::fprintf(stderr, "velkor-sim init: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

int cmd_run(const args_t& a) { return velkor::sim::run_model(a[0]); }
int cmd_inject(const args_t& a) { return velkor::sim::inject_main(a); }
int cmd_status(const args_t& a) { return velkor::sim::status_main(a[0]); }
// The table admits exactly three arguments here, so a[2] exists. Anything but -o in the middle is
// a usage error.
int cmd_plot(const args_t& a) { return a[1] == "-o" ? velkor::sim::plot_main(a[0], a[2]) : 2; }

// Commands: name, the fewest and most arguments, handler.
const struct {
  const char* name;
  // Both bounds count the arguments after the command name. main checks them before the call, and
  // the handlers index their arguments on that strength.
  size_t min_args, max_args;
  int (*fn)(const args_t&);
} k_commands[] = {
    {"init", 1, 64, cmd_init},   {"run", 1, 1, cmd_run},       {"inject", 2, 64, cmd_inject},
    {"status", 1, 1, cmd_status}, {"plot", 3, 3, cmd_plot},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "standin") == 0) return velkor::sim::standin_main(argc, argv);
  std::string cmd = argc >= 2 ? argv[1] : "";
  // The min keeps the range valid when no command is given: with argc 1 it runs from argv + 1 to
  // argv + 1 and is empty.
  args_t a(argv + std::min(argc, 2), argv + argc);
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(k_usage, stdout);
    return 0;
  }
  for (const auto& c : k_commands) {
    // A known command with the wrong number of arguments matches no row and ends like an unknown
    // one: usage on stderr, status 2.
    if (cmd != c.name || a.size() < c.min_args || a.size() > c.max_args) continue;
    int st = c.fn(a);
    if (st == 2) std::fputs(k_usage, stderr);
    return st;
  }
  std::fputs(k_usage, stderr);
  return 2;
}

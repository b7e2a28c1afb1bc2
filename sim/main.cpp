// velkor-sim: the simulated appliance. Parses the command line and hands
// each command to sim_core; `velkor-sim standin ...` is how the stand-in
// scripts of a tree run.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/standins.h"
#include "core/tree.h"

namespace {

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

std::string self_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int cmd_init(const std::vector<std::string>& a) {
  if (a.empty()) {
    std::fputs(k_usage, stderr);
    return 2;
  }
  velkor::sim::init_options o;
  o.program = self_path();
  for (size_t i = 1; i < a.size(); ++i) {
    bool has_value = i + 1 < a.size();
    if (a[i] == "--platform" && has_value) o.platform = a[++i];
    else if (a[i] == "--boards" && has_value) o.boards = std::atoi(a[++i].c_str());
    else if (a[i] == "--psu" && has_value) o.psu = a[++i];
    else if (a[i] == "--keys" && has_value) o.keys_dir = a[++i];
    else if (a[i] == "--liquid") o.liquid = true;
    else if (a[i] == "--powers-ini") o.powers_ini = true;
    else if (a[i] == "--factory") o.factory = true;
    else {
      std::fprintf(stderr, "velkor-sim init: unknown option %s\n%s", a[i].c_str(), k_usage);
      return 2;
    }
  }
  std::string err = velkor::sim::init_tree(a[0], o);
  if (!err.empty()) {
    std::fprintf(stderr, "velkor-sim init: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "standin") == 0) return velkor::sim::standin_main(argc, argv);
  if (argc < 2) {
    std::fputs(k_usage, stderr);
    return 2;
  }
  std::string cmd = argv[1];
  std::vector<std::string> a(argv + 2, argv + argc);
  if (cmd == "init") return cmd_init(a);
  if (cmd == "run" && a.size() == 1) return velkor::sim::run_model(a[0]);
  if (cmd == "inject" && a.size() >= 2) return velkor::sim::inject_main(a);
  if (cmd == "status" && a.size() == 1) return velkor::sim::status_main(a[0]);
  if (cmd == "plot" && a.size() == 3 && a[1] == "-o") return velkor::sim::plot_main(a[0], a[2]);
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(k_usage, stdout);
    return 0;
  }
  std::fputs(k_usage, stderr);
  return 2;
}

// The stand-in programs of the simulated board: everything outside this
// system that the daemons run (the mining process and its client and
// service script, the firmware's companion programs, the SSH service) and
// every host program that would change the machine or prints in a form
// Debian's tools do not (reboot, mount, passwd, opkg, tcpdump, pidof,
// killall, ps, ifconfig, uci).
//
// Each stand-in is a small script in the tree (in /sim/bin, first on the
// daemons' PATH, and at the board path where the daemons call it by
// absolute path) that runs `velkor-sim standin <id> <called-as> <tree>`.
// Every call is journalled (journal.h) before it is answered. The file tools
// the daemons run on board paths (rm, chmod, cp ...) pass to the host's own
// program only when every absolute path they name lies inside the tree.
#pragma once

#include <string>
#include <vector>

#include "core/tree.h"

namespace velkor::sim {

struct standin_call {
  const board& b;
  std::string called_as;           // as the daemon called it: a board path or a bare name
  std::vector<std::string> args;
};

using standin_fn = int (*)(standin_call& call);

struct standin_row {
  const char* id;          // the handler's name
  bool on_path;            // a script in /sim/bin
  const char* board_path;  // a script at this board path too, or nullptr
  standin_fn fn;
  bool journals_itself;    // the handler writes its own journal line (standard input)
};

const std::vector<standin_row>& standin_table();

// Writes the scripts of every stand-in into the tree ("" on success).
std::string install_standins(const board& b, const std::string& program, bool factory);

// `velkor-sim standin <id> <called-as> <tree> args...`
int standin_main(int argc, char** argv);

// Handlers (standins_tools.cpp, standins_firmware.cpp).
int standin_pidof(standin_call& c);
int standin_killall(standin_call& c);
int standin_ps(standin_call& c);
int standin_ifconfig(standin_call& c);
int standin_uci(standin_call& c);
int standin_passwd(standin_call& c);
int standin_tcpdump(standin_call& c);
int standin_mount(standin_call& c);
int standin_opkg(standin_call& c);
int standin_service_cgminer(standin_call& c);
int standin_service_dropbear(standin_call& c);
int standin_reboot(standin_call& c);
int standin_poweroff(standin_call& c);
int standin_quiet(standin_call& c);
int standin_bench_result(standin_call& c);
int standin_psu_report(standin_call& c);
int standin_miner_report(standin_call& c);
int standin_cgminer(standin_call& c);
int standin_cgminer_api(standin_call& c);
int standin_guarded(standin_call& c);

}  // namespace velkor::sim

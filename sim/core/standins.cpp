// The table of stand-ins, their installation and the dispatch; see standins.h.
#include "core/standins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/journal.h"

namespace velkor::sim {

// Ties each simulated program to a handler and to the scripts that lead to it. install_standins
// writes the shell scripts for each row; when a daemon runs one, it starts the simulator in
// standin mode, and standin_main finds the row by id and returns the handler's result. The id
// links a script on disk to this table, so changing one means installing the scripts again.
const std::vector<standin_row>& standin_table() {
  // Ids must differ, as the lookup takes the first match, while handlers may repeat. Some handlers
  // journal for themselves because they have more to record: standin_passwd adds a note on its
  // input, standin_guarded marks a refused call.
  static const std::vector<standin_row> rows = {
      // the mining process, its API client and service script
      {"cgminer", true, "/usr/bin/cgminer", standin_cgminer, true},
      {"cgminer-api", true, "/usr/bin/cgminer-api", standin_cgminer_api, false},
      {"init.d/cgminer", false, "/etc/init.d/cgminer", standin_service_cgminer, false},
      {"init.d/dropbear", false, "/etc/init.d/dropbear", standin_service_dropbear, false},
      // the firmware's companion programs
      {"reboot-prepare", true, "/usr/bin/reboot-prepare", standin_quiet, false},
      {"halt-miner.sh", true, "/usr/bin/halt-miner.sh", standin_poweroff, false},
      {"settings-wipe", true, "/usr/bin/settings-wipe", standin_quiet, false},
      {"net-auto-reset", true, "/usr/bin/net-auto-reset", standin_quiet, false},
      {"bench-mode-start", true, "/usr/bin/bench-mode-start", standin_quiet, false},
      {"chipid-scan", true, "/usr/bin/chipid-scan", standin_bench_result, false},
      {"board-selfcheck", true, "/usr/bin/board-selfcheck", standin_bench_result, false},
      {"coin-select", true, "/usr/bin/coin-select", standin_quiet, false},
      {"power-mode-ctl", true, "/usr/bin/power-mode-ctl", standin_quiet, false},
      {"led-ctl", true, "/usr/bin/led-ctl", standin_quiet, false},
      {"psu-report", true, "/usr/bin/psu-report", standin_psu_report, false},
      {"miner-report", true, "/usr/bin/miner-report", standin_miner_report, false},
      {"scp", true, "/usr/bin/scp", standin_quiet, false},
      // host programs that would change the machine
      {"reboot", true, "/sbin/reboot", standin_reboot, false},
      {"halt", true, "/sbin/halt", standin_poweroff, false},
      {"poweroff", true, "/sbin/poweroff", standin_poweroff, false},
      {"shutdown", true, "/sbin/shutdown", standin_poweroff, false},
      {"mount", true, "/bin/mount", standin_mount, false},
      {"umount", true, "/bin/umount", standin_mount, false},
      {"passwd", true, "/usr/bin/passwd", standin_passwd, true},
      {"opkg", true, "/bin/opkg", standin_opkg, false},
      {"tcpdump", true, nullptr, standin_tcpdump, false},
      {"dropbear", true, "/usr/sbin/dropbear", standin_quiet, false},
      // tools whose output the daemons parse, scoped to this board
      {"pidof", true, "/bin/pidof", standin_pidof, false},
      {"killall", true, "/usr/bin/killall", standin_killall, false},
      {"ps", true, "/bin/ps", standin_ps, false},
      {"ifconfig", true, "/sbin/ifconfig", standin_ifconfig, false},
      {"uci", true, "/sbin/uci", standin_uci, false},
      // file tools: the host's own, for paths inside the board only
      {"rm", true, nullptr, standin_guarded, true},
      {"chmod", true, nullptr, standin_guarded, true},
      {"chown", true, nullptr, standin_guarded, true},
      {"cp", true, nullptr, standin_guarded, true},
      {"mv", true, nullptr, standin_guarded, true},
      {"mkdir", true, nullptr, standin_guarded, true},
      {"touch", true, nullptr, standin_guarded, true},
  };
  return rows;
}

namespace {

std::string script(const std::string& program, const char* id, const std::string& called_as,
                   const board& b) {
  // exec puts the simulator in the shell's place, so the caller gets its exit status directly, and
  // "$@" keeps arguments with blanks whole. The word order must fit the argv positions in
  // standin_main and the parsing in shown_command, which cuts id and tree from what ps prints.
  return "#!/bin/sh\n"
         "# Stand-in of the simulated board (velkor-sim): journals the call, answers for the daemons.\n"
         "exec " + quote_word(program) + " standin " + quote_word(id) + " " + quote_word(called_as) + " " +
         quote_word(b.dir()) + " \"$@\"\n";
}

}  // namespace

// Stops at the first script that cannot be written and leaves the earlier ones in place.
// bench-probe has no row: it borrows the id scp, whose handler just returns 0, while the journal
// names it by its board path.
std::string install_standins(const board& b, const std::string& program, bool factory) {
  for (const auto& r : standin_table()) {
    // "init.d/cgminer" gives "cgminer", which is also another row's script name. They do not
    // collide because on_path is false for the init.d rows.
    std::string base = std::strrchr(r.id, '/') ? std::strrchr(r.id, '/') + 1 : r.id;
    if (r.on_path && !write_text(b.at(std::string(k_bin_dir) + "/" + base), script(program, r.id, base, b), 0755))
      return "cannot write stand-in " + base;
    if (r.board_path && !write_text(b.at(r.board_path), script(program, r.id, r.board_path, b), 0755))
      return std::string("cannot write stand-in ") + r.board_path;
  }
  // Its presence puts the monitor into factory mode.
  if (factory && !write_text(b.at("/usr/bin/bench-probe"), script(program, "scp", "/usr/bin/bench-probe", b), 0755))
    return "cannot write /usr/bin/bench-probe";
  return {};
}

int standin_main(int argc, char** argv) {
  // The program, the word standin, the id, the called-as name and the tree make five entries; the
  // daemon's own arguments start at index 5 and may be none.
  if (argc < 5) {
    std::fprintf(stderr, "usage: velkor-sim standin ID CALLED-AS TREE [ARGS...]\n");
    return 2;
  }
  board b(argv[4]);
  // Whatever the stand-in starts belongs to the same board.
  ::setenv("VELKOR_ROOT", b.dir().c_str(), 1);
  standin_call call{b, argv[3], std::vector<std::string>(argv + 5, argv + argc)};
  for (const auto& r : standin_table()) {
    if (std::strcmp(r.id, argv[2]) != 0) continue;
    // Written before the handler runs; a failed journal write does not keep the call from being
    // answered.
    if (!r.journals_itself) (void)journal(b, call.called_as, call.args);
    return r.fn(call);
  }
  std::fprintf(stderr, "velkor-sim: no stand-in %s\n", argv[2]);
  // 127 is the shell's status for a command not found.
  return 127;
}

}  // namespace velkor::sim

// Administrator privilege mode and commands, one pass per main-loop pass in
// the main thread: follow /data/admin/privilege (kernel switch, remount,
// permissions loosened or tightened), and while the mode is on carry out one
// command marker left in /tmp. The machine sits behind a table of
// operations so tests drive passes with a recording table and no sleeping.
#pragma once

#include <string>

namespace vigil {

// What lstat() says about a command marker.
struct marker_info {
  bool exists = false;
  bool trusted = false;       // a regular file owned by root
  unsigned uid = 0;
  const char* kind = "";      // "regular file", "symbolic link", "directory", "special file"
};

struct admin_ops {
  bool (*exists)(const char* path);
  marker_info (*inspect)(const char* path);
  int (*write_switch)(int value);                       // the kernel's privilege switch
  int (*chmod)(const char* path, unsigned mode);        // 0 on success
  int (*remove_tree)(const char* path);                 // "rm -rf": exit status
  int (*chmod_tree)(const char* path, const char* mode);  // "chmod -R": exit status
  void (*remount)(bool writable);                       // the root file system
  void (*remove)(const char* path);                     // a marker, after its command
  void (*restart)(const std::string& reason);
  // The package path held by the upgrade marker (at most 63 characters, one
  // trailing line end removed); false when it cannot be read.
  bool (*read_package_path)(const char* marker, std::string* path);
  int (*upgrade)(const std::string& package);           // upgrade_miner_ok
  void (*power_off)();                                  // "halt-miner.sh"
  bool (*start_worker)(void (*work)());                 // a detached thread
};

struct admin_state {
  bool applied = false;  // the mode last applied; off at start
};

inline constexpr int k_privilege_attempts = 10;

// One pass: the mode applied when it changed, then at most one command.
void admin_pass(admin_state& st, const admin_ops& ops);

// The operations on the real machine.
const admin_ops& real_admin_ops();

// The bodies of the two worker threads (exposed for tests).
void install_tcpdump_work();
void run_tcpdump_work();

}  // namespace vigil

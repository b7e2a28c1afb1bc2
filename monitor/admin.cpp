// Administrator privilege mode and commands; see admin.h.
//
// Runs in the main thread. The two tcpdump workers run detached beside it
// and share nothing with it. While the mode is on /tmp is world-writable,
// so a marker is carried out only when it is a regular file owned by root:
// any other is removed with a warning naming its owner, never acted on.
#include "admin.h"

#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "monitor.h"
#include "root/root.h"
#include "velkor.h"

namespace vigil {

namespace {
constexpr const char* k_privilege_marker = "/data/admin/privilege";

enum class step_kind { SWITCH, CHMOD, REMOVE_TREE, CHMOD_TREE };
struct perm_step {
  step_kind kind;
  const char* path;
  unsigned mode;  // the switch's value for SWITCH
};

// The permission columns in the order they are applied. Only the chmods and
// the two shell commands decide success; the switch does not.
constexpr perm_step k_mode_on[] = {
    {step_kind::SWITCH, nullptr, 1},
    {step_kind::CHMOD, "/etc/config/", 0777},
    {step_kind::CHMOD, "/etc/config/pools", 0666},
    {step_kind::CHMOD, "/etc/config/network", 0666},
    {step_kind::CHMOD, "/etc/config/system", 0666},
    {step_kind::CHMOD, "/sbin/reboot", 04555},
    {step_kind::CHMOD, "/usr/bin/scp", 0555},
    // The files of /tmp/.uci/ become 0666 and the directory itself 0777: the
    // recursive chmod runs first, or it would leave the directory 0666,
    // which no one but root could enter.
    {step_kind::CHMOD_TREE, "/tmp/.uci/", 0666},
    {step_kind::CHMOD, "/tmp/.uci/", 0777},
    {step_kind::CHMOD, "/tmp", 01777},
};
constexpr perm_step k_mode_off[] = {
    {step_kind::SWITCH, nullptr, 0},
    {step_kind::REMOVE_TREE, "/data/admin/", 0},
    {step_kind::CHMOD, "/etc/config/pools", 0664},
    {step_kind::CHMOD, "/etc/config/network", 0664},
    {step_kind::CHMOD, "/etc/config/system", 0664},
    {step_kind::CHMOD, "/etc/config/", 0775},
    {step_kind::CHMOD, "/sbin/reboot", 04550},
    {step_kind::CHMOD, "/usr/bin/scp", 0550},
    {step_kind::CHMOD, "/tmp/.uci/", 0700},
    {step_kind::CHMOD, "/tmp", 0770},
};

// One step; false when it counts as failed.
bool apply_step(const perm_step& s, const admin_ops& ops) {
  switch (s.kind) {
    case step_kind::SWITCH:
      (void)ops.write_switch(static_cast<int>(s.mode));  // its result does not count
      return true;
    case step_kind::CHMOD:
      return ops.chmod(s.path, s.mode) == 0;
    case step_kind::REMOVE_TREE:
      return ops.remove_tree(s.path) == 0;
    case step_kind::CHMOD_TREE: {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", s.mode);
      return ops.chmod_tree(s.path, mode) == 0;
    }
  }
  return false;
}

template <size_t N>
bool apply_column(const perm_step (&column)[N], const admin_ops& ops) {
  bool ok = true;
  for (const perm_step& s : column) ok = apply_step(s, ops) && ok;  // every step runs
  return ok;
}

void apply_mode(bool on, const admin_ops& ops) {
  for (int attempt = 1; attempt <= k_privilege_attempts; ++attempt) {
    ops.remount(true);
    const bool ok = on ? apply_column(k_mode_on, ops) : apply_column(k_mode_off, ops);
    ops.remount(false);
    if (ok) return;
    _log(LOG_WARNING, "Retry to set privilege permissions.");
  }
  _log(LOG_WARNING, "Setting privilege permissions failed.");
}

void command_upgrade(const char* marker, const admin_ops& ops) {
  std::string package;
  if (!ops.read_package_path(marker, &package)) {
    _log(LOG_ERR, "Can't get upgrade package!");
    return;
  }
  if (!ops.exists(package.c_str())) {
    _log(LOG_ERR, "File %s not found!", package.c_str());
    return;
  }
  const int result = ops.upgrade(package);
  _log(LOG_NOTICE, "Upgrading %s ok:%d", package.c_str(), result);
}

struct command_row {
  const char* marker;
  void (*carry_out)(const char* marker, const admin_ops& ops);
};

// Looked for in this order; the first one present is the pass's command.
constexpr command_row k_commands[] = {
    {"/tmp/admin_restart_cgminer", [](const char*, const admin_ops& o) { o.restart("Admin privilege"); }},
    {"/tmp/admin_upgrade_miner", command_upgrade},
    {"/tmp/admin_poweroff", [](const char*, const admin_ops& o) { o.power_off(); }},
    {"/tmp/admin_install_tcpdump",
     [](const char*, const admin_ops& o) { (void)o.start_worker(install_tcpdump_work); }},
    {"/tmp/admin_run_tcpdump", [](const char*, const admin_ops& o) { (void)o.start_worker(run_tcpdump_work); }},
};

std::string owner_name(unsigned uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[1024];
  std::string id = "uid " + std::to_string(uid);
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return std::string(pw.pw_name) + " (" + id + ")";
  return id;
}

void serve_one_command(const admin_ops& ops) {
  for (const command_row& c : k_commands) {
    const marker_info m = ops.inspect(c.marker);
    if (!m.exists) continue;
    if (!m.trusted) {
      _log(LOG_WARNING, "Ignoring privilege command %s: a %s owned by %s, not a regular file owned by root",
           c.marker, m.kind, owner_name(m.uid).c_str());
      ops.remove(c.marker);
      return;
    }
    _log(LOG_NOTICE, "Process privilege command: %s", c.marker);
    c.carry_out(c.marker, ops);
    ops.remove(c.marker);
    return;
  }
}
}  // namespace

void admin_pass(admin_state& st, const admin_ops& ops) {
  const bool on = ops.exists(k_privilege_marker);
  if (on != st.applied) {
    apply_mode(on, ops);
    st.applied = on;  // applied even after ten failures: no retry in later passes
  }
  if (on) serve_one_command(ops);
}

void admin_step() {
  static admin_state st;  // the main thread's
  admin_pass(st, real_admin_ops());
}

}  // namespace vigil

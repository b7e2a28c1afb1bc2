// Administrator passes driven against a recording machine: the permission
// columns and their order, the ten attempts, the commands one per pass, the
// upgrade messages, and markers that are not root's own regular files. The
// real operations' marker checks run against a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin.h"
#include "support/log_capture.h"
#include "support/temp_root.h"

using namespace vigil;
using velkor::test::LogCapture;
using velkor::test::TempRoot;

namespace {
// The fake operations read their answers from this struct and append what they were asked to do to
// calls, so a test can compare both the actions and their order.
struct Machine {
  std::set<std::string> files;                 // paths that exist
  std::map<std::string, marker_info> markers;  // what inspect() says
  std::set<std::string> failing;               // chmod / rm / chmod -R of these fail
  std::optional<std::string> package;          // what the upgrade marker holds
  int upgrade_result = 1;
  std::vector<std::string> calls;
};
// The operations are lambdas without captures, so they reach the running test's Machine through
// this pointer; SetUp must set it before a pass runs.
Machine* m;

std::string octal(unsigned mode) {
  char b[16];
  std::snprintf(b, sizeof b, "%o", mode);
  return b;
}
int outcome(const std::string& path) { return m->failing.count(path) ? 1 : 0; }

// These initialisers are positional, so their order must follow the members of admin_ops.
const admin_ops k_ops = {
    [](const char* p) { return m->files.count(p) > 0; },
    [](const char* p) {
      auto it = m->markers.find(p);
      // A path without an entry yields a default marker_info, which has to read as absent: passes
      // with no marker waiting expect no calls.
      return it == m->markers.end() ? marker_info{} : it->second;
    },
    [](int v) {
      m->calls.push_back("switch " + std::to_string(v));
      return 0;
    },
    [](const char* p, unsigned mode) {
      m->calls.push_back("chmod " + octal(mode) + " " + p);
      // A failing chmod gives -1 here while the removal and the recursive chmod give 1, so the
      // code under test has to treat both as failures.
      return -outcome(p);
    },
    [](const char* p) {
      m->calls.push_back(std::string("rm -rf ") + p);
      return outcome(p);
    },
    [](const char* p, const char* mode) {
      m->calls.push_back(std::string("chmod -R ") + mode + " " + p);
      // The "-R " prefix gives the recursive change its own key in failing, so a case can fail it
      // while the plain chmod of /tmp/.uci/ still succeeds.
      return outcome(std::string("-R ") + p);
    },
    [](bool rw) { m->calls.push_back(rw ? "remount rw" : "remount ro"); },
    [](const char* p) {
      m->calls.push_back(std::string("remove ") + p);
      // Dropping the marker lets the next pass move on to the following command; if it stayed, the
      // same command would be served again.
      m->markers.erase(p);
    },
    [](const std::string& r) { m->calls.push_back("restart " + r); },
    [](const char*, std::string* out) {
      if (m->package) *out = *m->package;
      return m->package.has_value();
    },
    [](const std::string& p) {
      m->calls.push_back("upgrade " + p);
      return m->upgrade_result;
    },
    [] { m->calls.push_back("halt-miner.sh"); },
    [](void (*work)()) {
      // The work function is identified by its address and not run. Anything other than
      // install_tcpdump_work is recorded as the capture.
      m->calls.push_back(work == install_tcpdump_work ? "worker install" : "worker capture");
      return true;
    },
};

const marker_info k_root_file{true, true, 0, "regular file"};

// The whole vector is compared, so order counts: the changes sit between the two remounts, and the
// plain chmod of /tmp/.uci/ must follow the recursive 0666, which takes the search bit off the
// directory itself.
const std::vector<std::string> k_on_column = {
    "remount rw",          "switch 1",
    "chmod 777 /etc/config/", "chmod 666 /etc/config/pools",
    "chmod 666 /etc/config/network", "chmod 666 /etc/config/system",
    "chmod 4555 /sbin/reboot", "chmod 555 /usr/bin/scp",
    "chmod -R 0666 /tmp/.uci/", "chmod 777 /tmp/.uci/",  // the directory stays enterable
    "chmod 1777 /tmp",     "remount ro"};
// Turning privilege off removes the directory that holds the privilege marker and takes rights
// from other users, for example 4555 to 4550 on reboot, which keeps the setuid bit but shuts
// others out.
const std::vector<std::string> k_off_column = {
    "remount rw",          "switch 0",
    "rm -rf /data/admin/", "chmod 664 /etc/config/pools",
    "chmod 664 /etc/config/network", "chmod 664 /etc/config/system",
    "chmod 775 /etc/config/", "chmod 4550 /sbin/reboot",
    "chmod 550 /usr/bin/scp", "chmod 700 /tmp/.uci/",
    "chmod 770 /tmp",      "remount ro"};

class Admin : public ::testing::Test {
 protected:
  void SetUp() override { m = &machine; }
  void privilege(bool on) {
    if (on) machine.files.insert("/data/admin/privilege");
    else machine.files.erase("/data/admin/privilege");
  }
  // One call is one pass. The recorded calls are cleared first while st is kept, so successive
  // calls show how the state carries from pass to pass.
  std::vector<std::string> pass() {
    machine.calls.clear();
    admin_pass(st, k_ops);
    return machine.calls;
  }
  Machine machine;
  admin_state st;
  LogCapture log;
};
}  // namespace

TEST_F(Admin, StartWithoutTheMarkerChangesNothing) {
  // A command marker is waiting, yet without the privilege marker it is not served, and the off
  // column is not applied either, since privilege was never on.
  machine.markers["/tmp/admin_poweroff"] = k_root_file;
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(Admin, MarkerAtStartAppliesTheOnColumnOnceThenServesCommands) {
  privilege(true);
  EXPECT_EQ(pass(), k_on_column);
  EXPECT_TRUE(pass().empty());  // applied: nothing more, no command waiting
  machine.markers["/tmp/admin_restart_cgminer"] = k_root_file;
  EXPECT_EQ(pass(), (std::vector<std::string>{"restart Admin privilege", "remove /tmp/admin_restart_cgminer"}));
  EXPECT_TRUE(log.has(LOG_NOTICE, "Process privilege command: /tmp/admin_restart_cgminer"));
  EXPECT_FALSE(log.contains("Retry"));
}

TEST_F(Admin, RemovedMarkerAppliesTheOffColumnOnceAndStopsCommands) {
  privilege(true);
  pass();
  privilege(false);
  machine.markers["/tmp/admin_restart_cgminer"] = k_root_file;
  EXPECT_EQ(pass(), k_off_column);
  EXPECT_TRUE(pass().empty());
  // The fake erases a marker when asked to remove it, so its presence here shows the pass left it
  // alone.
  EXPECT_TRUE(machine.markers.count("/tmp/admin_restart_cgminer"));  // not looked at
}

TEST_F(Admin, CommandsOnePerPassInTableOrder) {
  privilege(true);
  pass();
  // The markers are set in an order different from the expected one, and the map sorts them
  // differently again (install, poweroff, restart, run), so the result can come from the table
  // alone.
  machine.markers["/tmp/admin_poweroff"] = k_root_file;
  machine.markers["/tmp/admin_run_tcpdump"] = k_root_file;
  machine.markers["/tmp/admin_install_tcpdump"] = k_root_file;
  machine.markers["/tmp/admin_restart_cgminer"] = k_root_file;
  const std::vector<std::vector<std::string>> expected = {
      {"restart Admin privilege", "remove /tmp/admin_restart_cgminer"},
      {"halt-miner.sh", "remove /tmp/admin_poweroff"},
      {"worker install", "remove /tmp/admin_install_tcpdump"},
      {"worker capture", "remove /tmp/admin_run_tcpdump"},
      {},
  };
  for (const auto& e : expected) EXPECT_EQ(pass(), e);
}

TEST_F(Admin, TenAttemptsThenOneFailureAndNoRetryLater) {
  // The first three rows name a step of the on or off column that fails; "/nothing" matches no
  // call and is the control that succeeds on its first attempt.
  struct Case {
    const char* failing;  // what fails every time
    bool on;
    int attempts;
  } cases[] = {
      {"/sbin/reboot", true, 10},
      {"-R /tmp/.uci/", true, 10},
      {"/data/admin/", false, 10},
      {"/nothing", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // Assigning in place keeps m valid, as it points to this member. The state is reset too, or a
    // mode applied by the previous case would count as already done.
    machine = Machine{};
    st = admin_state{};
    log.clear();
    machine.failing.insert(c.failing);
    // The off column is applied when privilege is lost, so it has to be gained first. That pass
    // does not touch /data/admin/ and succeeds, and its log is discarded.
    if (!c.on) {
      privilege(true);
      pass();
      log.clear();
    }
    privilege(c.on);
    const auto calls = pass();
    // An attempt opens and closes with its own remount, so counting them counts attempts; equal
    // numbers show that a failed attempt also returns to read-only.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remount rw"), c.attempts);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remount ro"), c.attempts);
    const bool failed = c.attempts == k_privilege_attempts;
    // Ten attempts give ten retry messages, so the last failure logs one as well before the final
    // warning.
    EXPECT_EQ(log.count("Retry to set privilege permissions."), failed ? 10 : 0);
    EXPECT_EQ(log.count("Setting privilege permissions failed."), failed ? 1 : 0);
    if (failed) {
      EXPECT_TRUE(log.has(LOG_WARNING, "Setting privilege permissions failed."));
    }
    EXPECT_TRUE(pass().empty());  // the mode counts as applied
  }
}

TEST_F(Admin, UpgradeMessagesAndTheMarkerRemovedInEveryCase) {
  privilege(true);
  pass();
  struct Case {
    std::optional<std::string> content;
    bool package_exists;
    std::vector<std::string> calls;
    const char* message;
  } cases[] = {
      {"/tmp/fw.bin", true, {"upgrade /tmp/fw.bin", "remove /tmp/admin_upgrade_miner"}, "Upgrading /tmp/fw.bin ok:1"},
      {"/tmp/fw.bin", false, {"remove /tmp/admin_upgrade_miner"}, "File /tmp/fw.bin not found!"},
      {std::nullopt, false, {"remove /tmp/admin_upgrade_miner"}, "Can't get upgrade package!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    log.clear();
    machine.package = c.content;
    // The package file is erased before it is conditionally added, so the first case's file cannot
    // make the second case pass its existence check.
    machine.files.erase("/tmp/fw.bin");
    if (c.package_exists) machine.files.insert("/tmp/fw.bin");
    machine.markers["/tmp/admin_upgrade_miner"] = k_root_file;
    EXPECT_EQ(pass(), c.calls);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
  // The log was cleared at the start of the last case, so this checks the priority of that case's
  // message.
  EXPECT_TRUE(log.has(LOG_ERR, "Can't get upgrade package!"));
}

TEST_F(Admin, MarkersNotOwnedByRootOrNotRegularAreRemovedUnused) {
  privilege(true);
  pass();
  machine.markers["/tmp/admin_restart_cgminer"] = {true, false, 1000, "regular file"};
  machine.markers["/tmp/admin_poweroff"] = {true, false, 0, "symbolic link"};
  machine.markers["/tmp/admin_run_tcpdump"] = k_root_file;
  // A rejected marker uses up the pass: it is removed and the two behind it wait, so a pass still
  // handles one marker.
  EXPECT_EQ(pass(), std::vector<std::string>{"remove /tmp/admin_restart_cgminer"});
  // The owner by name where the host knows one, always by number.
  EXPECT_TRUE(log.contains("Ignoring privilege command /tmp/admin_restart_cgminer: a regular file owned by "))
      << log.text();
  // Whether a user name appears depends on the host's accounts, so the message is checked in
  // pieces around it.
  EXPECT_TRUE(log.contains("uid 1000") && log.contains(", not a regular file owned by root")) << log.text();
  EXPECT_FALSE(log.records().empty() || log.records().back().priority != LOG_WARNING);
  EXPECT_EQ(pass(), std::vector<std::string>{"remove /tmp/admin_poweroff"});
  EXPECT_TRUE(log.contains("/tmp/admin_poweroff: a symbolic link owned by root (uid 0)")) << log.text();
  EXPECT_EQ(pass(), (std::vector<std::string>{"worker capture", "remove /tmp/admin_run_tcpdump"}));
  EXPECT_FALSE(log.contains("Process privilege command: /tmp/admin_poweroff"));
}

// The real operations against a temporary root.
class AdminReal : public ::testing::Test {
 protected:
  void SetUp() override { root.activate(); }
  TempRoot root;
  const admin_ops& ops = real_admin_ops();
};

TEST_F(AdminReal, MarkerInspection) {
  root.write("/tmp/admin_poweroff", "");
  // The link points at a regular file of the test's own user, so the check below fails if
  // inspection follows the link instead of describing it.
  ASSERT_EQ(::symlink(root.path("/tmp/admin_poweroff").c_str(), root.path("/tmp/admin_restart_cgminer").c_str()), 0);
  const marker_info file = ops.inspect("/tmp/admin_poweroff");
  EXPECT_TRUE(file.exists);
  // The file belongs to whoever runs the test, so the expected trust depends on the effective
  // user.
  EXPECT_EQ(file.trusted, geteuid() == 0);
  EXPECT_STREQ(file.kind, "regular file");
  const marker_info link = ops.inspect("/tmp/admin_restart_cgminer");
  EXPECT_TRUE(link.exists);
  EXPECT_FALSE(link.trusted);
  EXPECT_STREQ(link.kind, "symbolic link");
  EXPECT_FALSE(ops.inspect("/tmp/admin_upgrade_miner").exists);
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(root.path("/tmp/admin_poweroff").c_str(), 1000, 1000), 0);
    const marker_info foreign = ops.inspect("/tmp/admin_poweroff");
    EXPECT_FALSE(foreign.trusted);
    EXPECT_EQ(foreign.uid, 1000u);
  }
}

TEST_F(AdminReal, PackagePathWithoutItsLineEndAndNeverThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "markers must be root's own files";
  // The path has 5 + 70 = 75 characters, of which the first 63 are expected back.
  const std::string long_path = "/tmp/" + std::string(70, 'p');
  struct Case {
    const char* content;
    std::string path;
  } cases[] = {
      {"/tmp/fw.bin\n", "/tmp/fw.bin"},
      {"/tmp/fw.bin\r\n", "/tmp/fw.bin"},
      {"/tmp/fw.bin", "/tmp/fw.bin"},
      {"/tmp/fw.bin\n\n", "/tmp/fw.bin\n"},  // one line end only
      {long_path.c_str(), long_path.substr(0, 63)},
  };
  for (const Case& c : cases) {
    root.write("/tmp/admin_upgrade_miner", c.content);
    std::string path;
    ASSERT_TRUE(ops.read_package_path("/tmp/admin_upgrade_miner", &path));
    EXPECT_EQ(path, c.path);
  }
  // The old marker has to go first, both for the missing-file check and because symlink fails when
  // the name exists.
  ASSERT_EQ(::unlink(root.path("/tmp/admin_upgrade_miner").c_str()), 0);
  std::string path;
  EXPECT_FALSE(ops.read_package_path("/tmp/admin_upgrade_miner", &path));
  // The target holds a usable path, so the refusal below can be due only to the marker being a
  // link.
  root.write("/tmp/elsewhere", "/tmp/fw.bin\n");
  ASSERT_EQ(::symlink(root.path("/tmp/elsewhere").c_str(), root.path("/tmp/admin_upgrade_miner").c_str()), 0);
  EXPECT_FALSE(ops.read_package_path("/tmp/admin_upgrade_miner", &path));
}

TEST_F(AdminReal, ModesChangedOnlyBelowTheRootAndHostProgramsRefused) {
  root.write("/etc/config/pools", "");
  ASSERT_EQ(ops.chmod("/etc/config/pools", 0666), 0);
  struct stat st {};
  ASSERT_EQ(::stat(root.path("/etc/config/pools").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_NE(ops.chmod("/etc/config/network", 0666), 0);  // missing: a failure that counts
  // No stand-in on PATH: the host's program is never run while the board is simulated.
  LogCapture log;
  // Neither call's result is looked at here, so the log is what shows that both were refused.
  ops.power_off();
  ops.remount(true);
  EXPECT_TRUE(log.contains("Refusing to run halt-miner.sh: it resolves outside the simulated board")) << log.text();
  EXPECT_TRUE(log.contains("Refusing to run mount")) << log.text();
}

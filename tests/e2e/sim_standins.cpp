// The simulator's stand-in programs, run as the daemons run them (through
// the shell, with the tree's stand-ins first on PATH): every call is
// journalled, the mining process behaves as the watchdog expects, the pool
// actions follow the numbering rules, and nothing lands outside the tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/miner.h"
#include "core/procs.h"
#include "core/tree.h"
#include "support/process.h"
#include "support/temp_root.h"

namespace sim = velkor::sim;
using namespace std::chrono_literals;
using velkor::test::Process;
using velkor::test::TempRoot;

namespace {

class ShellBoard {
 public:
  ShellBoard() : b_(init()) {}
  ~ShellBoard() { (void)sim::stop_miner(b_, 500); }

  const sim::board& b() const { return b_; }
  const TempRoot& root() const { return root_; }

  // Runs a shell command line as a daemon would, with the board paths ("@/etc/...")
  // mapped into the tree; returns exit status and output.
  std::pair<int, std::string> sh(std::string cmd, const std::string& stdin_text = "") const {
    for (size_t at; (at = cmd.find('@')) != std::string::npos;) cmd.replace(at, 1, root_.dir());
    const char* path = std::getenv("PATH");
    Process p({.argv = {"/bin/sh", "-c", cmd},
               .env = {{"VELKOR_ROOT", root_.dir()},
                       {"PATH", root_.dir() + "/sim/bin:" + (path ? path : "/usr/bin:/bin")}},
               .stdin_text = stdin_text});
    int st = p.wait(10s);
    return {st, p.log()};
  }
  std::string journal() const { return root_.read("/sim/journal"); }

 private:
  sim::board init() {
    sim::init_options o;
    o.program = VELKOR_BIN_DIR "/velkor-sim";
    EXPECT_EQ(sim::init_tree(root_.dir(), o), "");
    char real[4096];
    return sim::board(::realpath(root_.dir().c_str(), real) ? real : root_.dir());
  }
  TempRoot root_;
  sim::board b_;
};

bool has_line_ending(const std::string& journal, const std::string& tail) {
  size_t pos = 0;
  while ((pos = journal.find(tail + "\n", pos)) != std::string::npos) {
    if (pos > 0 && journal[pos - 1] == ' ') return true;
    ++pos;
  }
  return false;
}

}  // namespace

TEST(SimStandins, JournalEveryCallAsItWasMade) {
  ShellBoard s;
  const struct {
    const char* cmd;
    const char* journalled;
  } cases[] = {
      {"@/usr/bin/reboot-prepare 'Reboot by velkor tool'", "/usr/bin/reboot-prepare 'Reboot by velkor tool'"},
      {"@/usr/bin/power-mode-ctl 1 &", "/usr/bin/power-mode-ctl 1"},
      {"@/usr/bin/coin-select 'BTC; rm -rf /'", "/usr/bin/coin-select 'BTC; rm -rf /'"},
      {"led-ctl 'auto'", "led-ctl auto"},
      {"@/usr/bin/settings-wipe", "/usr/bin/settings-wipe"},
      {"@/usr/bin/net-auto-reset", "/usr/bin/net-auto-reset"},
      {"@/usr/bin/bench-mode-start", "/usr/bin/bench-mode-start"},
      {"@/etc/init.d/dropbear start", "/etc/init.d/dropbear start"},
      {"mount -o remount,rw /dev/root /", "mount -o remount,rw /dev/root /"},
      {"umount /sys/fs/pstore/", "umount /sys/fs/pstore/"},
      {"opkg install tcpdump", "opkg install tcpdump"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.sh(c.cmd).first, 0) << c.cmd;
  EXPECT_TRUE(velkor::test::eventually([&] { return has_line_ending(s.journal(), "/usr/bin/power-mode-ctl 1"); }, 3s));
  for (const auto& c : cases) EXPECT_TRUE(has_line_ending(s.journal(), c.journalled)) << c.journalled;
}

TEST(SimStandins, ReportAndFactoryProgramsLeaveTheirFiles) {
  ShellBoard s;
  EXPECT_EQ(s.sh("miner-report && psu-report").first, 0);
  EXPECT_NE(s.root().read("/tmp/miner-info").find("hash_boards=3"), std::string::npos);
  EXPECT_NE(s.root().read("/tmp/power-info").find("name=UNIT20"), std::string::npos);
  EXPECT_EQ(s.sh("chipid-scan").first, 0);
  EXPECT_NE(s.root().read("/tmp/bench-probe-result").find("slot2: chips 108"), std::string::npos);
  EXPECT_EQ(s.sh("board-selfcheck").first, 0);
  EXPECT_NE(s.root().read("/tmp/bench-probe-result").find("slot0: pass"), std::string::npos);
}

TEST(SimStandins, MiningProcessLivesHangsTurnsZombieAndDies) {
  ShellBoard s;
  ASSERT_EQ(s.sh("@/etc/init.d/cgminer restart").first, 0);
  auto [st, out] = s.sh("pidof cgminer");
  ASSERT_EQ(st, 0);
  pid_t pid = std::atoi(out.c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(s.sh("grep 'API' /proc/" + std::to_string(pid) + "/task/*/comm | wc -w").second, "1\n");
  EXPECT_EQ(s.sh("ps | grep '\\[cgminer\\]' | grep -v grep").second, "");
  EXPECT_NE(s.sh("cgminer-api -o edevs").second.find("Effective Chips=108"), std::string::npos);

  ASSERT_EQ(::kill(pid, SIGUSR2), 0);  // leave a zombie
  EXPECT_TRUE(velkor::test::eventually(
      [&] { return s.sh("ps | grep '\\[cgminer\\]' | grep -v grep").second.find("[cgminer]") != std::string::npos; }, 3s));
  EXPECT_EQ(std::atoi(s.sh("pidof cgminer").second.c_str()), pid);  // the zombie is not listed

  ASSERT_EQ(::kill(pid, SIGUSR1), 0);  // hang: no API thread
  EXPECT_TRUE(velkor::test::eventually([&] { return !sim::miner_status(s.b()).api; }, 3s));
  EXPECT_EQ(s.sh("grep 'API' /proc/" + std::to_string(pid) + "/task/*/comm | wc -w").second, "0\n");
  EXPECT_EQ(s.sh("cgminer-api -o summary 2>/dev/null").second, "");

  EXPECT_EQ(s.sh("killall -SIGTERM cgminer").first, 0);
  EXPECT_TRUE(velkor::test::eventually([&] { return sim::miner_status(s.b()).pid == 0; }, 3s));
  EXPECT_EQ(s.sh("pidof cgminer").first, 1);
  std::string j = s.journal();
  EXPECT_TRUE(has_line_ending(j, "/etc/init.d/cgminer restart"));
  EXPECT_TRUE(has_line_ending(j, "killall -SIGTERM cgminer"));
}

TEST(SimStandins, BoardsOnOneHostNeverSeeEachOthersProcesses) {
  ShellBoard a, b;
  ASSERT_EQ(a.sh("@/etc/init.d/cgminer start").first, 0);
  ASSERT_EQ(b.sh("@/etc/init.d/cgminer start").first, 0);
  pid_t pa = sim::miner_status(a.b()).pid, pb = sim::miner_status(b.b()).pid;
  ASSERT_GT(pa, 0);
  ASSERT_GT(pb, 0);
  EXPECT_EQ(std::atoi(a.sh("pidof cgminer").second.c_str()), pa);
  EXPECT_EQ(std::atoi(b.sh("pidof cgminer").second.c_str()), pb);
  EXPECT_EQ(a.sh("killall -SIGTERM cgminer").first, 0);
  EXPECT_TRUE(velkor::test::eventually([&] { return sim::miner_status(a.b()).pid == 0; }, 3s));
  EXPECT_EQ(sim::miner_status(b.b()).pid, pb);  // the other board's miner still runs
  EXPECT_EQ(a.sh("ps").second.find("cgminer"), std::string::npos);
}

TEST(SimStandins, PoolActionsFollowTheNumberingRules) {
  ShellBoard s;
  ASSERT_EQ(s.sh("@/etc/init.d/cgminer start").first, 0);
  auto pools = [&] { return s.sh("cgminer-api -o pools").second; };
  EXPECT_NE(pools().find("POOL=0,URL=stratum+tcp://pool-a.example.net:3333"), std::string::npos);
  // The removals the remote daemon makes before adding: the pool in use stays, as pool 0.
  for (int k = 8; k >= 0; --k) (void)s.sh("cgminer-api 'remove_pool|" + std::to_string(k) + "'");
  std::string p = pools();
  EXPECT_NE(p.find("Msg=1 Pool(s)"), std::string::npos);
  EXPECT_NE(p.find("POOL=0,URL=stratum+tcp://pool-a.example.net:3333"), std::string::npos);
  EXPECT_NE(s.sh("cgminer-api 'add_pool|stratum+tcp://unreachable.example:1,w1,p1'").second.find("Added pool 1"),
            std::string::npos);
  EXPECT_NE(s.sh("cgminer-api 'add_pool|stratum+tcp://new.example:3333,w2,p2'").second.find("Added pool 2"),
            std::string::npos);
  (void)s.sh("cgminer-api 'switch_pool|1'");  // not reachable: pool 0 stays active
  p = pools();
  EXPECT_NE(p.find("POOL=1,URL=stratum+tcp://unreachable.example:1"), std::string::npos);
  EXPECT_EQ(p.find("Stratum Active=true"), p.find("POOL=0") + p.substr(p.find("POOL=0")).find("Stratum Active=true"));
  (void)s.sh("cgminer-api 'switch_pool|2'");
  EXPECT_NE(s.sh("cgminer-api 'remove_pool|0'").second.find("STATUS=S"), std::string::npos);
  p = pools();
  // Removal closes the gap: the new pool is now pool 1, and the one in use.
  size_t pool1 = p.find("POOL=1,URL=stratum+tcp://new.example:3333");
  ASSERT_NE(pool1, std::string::npos);
  EXPECT_NE(p.find("Stratum Active=true", pool1), std::string::npos);
  EXPECT_NE(s.sh("cgminer-api 'remove_pool|1'").second.find("Cannot remove active pool 1"), std::string::npos);
}

TEST(SimStandins, ToolsAnswerInTheFormsTheDaemonsParse) {
  ShellBoard s;
  EXPECT_EQ(s.sh("uci get pools.default.pool2url").second, "stratum+tcp://pool-b.example.net:3333\n");
  EXPECT_EQ(s.sh("uci get pools.default.pool9url").first, 1);
  EXPECT_EQ(s.sh("ifconfig | grep HWaddr | awk -F \" \" '{print $5}'").second, "C0:4A:00:5E:12:34\n");
  // passwd takes the new password twice on its standard input and changes
  // the board's shadow file; the journal never holds the password.
  std::string before = s.root().read("/etc/shadow");
  auto [st, out] = s.sh("passwd admin", "s3cret-pw\ns3cret-pw\n");
  EXPECT_EQ(st, 0) << out;
  std::string after = s.root().read("/etc/shadow");
  EXPECT_NE(before, after);
  EXPECT_NE(after.find("\nadmin:$6$"), std::string::npos);
  EXPECT_EQ(s.journal().find("s3cret"), std::string::npos);
  EXPECT_TRUE(has_line_ending(s.journal(), "passwd admin <<< '2 lines, equal'"));
  EXPECT_EQ(s.sh("passwd admin", "one\ntwo\n").first, 1);
}

TEST(SimStandins, NothingLandsOutsideTheTree) {
  ShellBoard s;
  TempRoot outside;  // stands for the host: working directory, HOME and TMPDIR of the calls
  std::string o = outside.dir();
  std::string env = "cd '" + o + "' && HOME='" + o + "' TMPDIR='" + o + "' ";
  const char* calls[] = {
      "tcpdump -i eth0 -s 65535 -C 10 -W 10 -w /tmp/tcpdump",
      "tcpdump -w 'OUTSIDE/capture'",
      "reboot", "@/sbin/reboot", "halt", "poweroff", "mount -t pstore pstore /sys/fs/pstore/",
      "umount /sys/fs/pstore/", "passwd admin", "opkg update", "@/etc/init.d/dropbear stop",
      "@/usr/bin/halt-miner.sh", "chipid-scan", "board-selfcheck", "psu-report", "miner-report",
      "@/etc/init.d/cgminer restart", "killall -9 cgminer", "@/etc/init.d/cgminer stop",
  };
  for (const char* c : calls) {
    std::string cmd = c;
    size_t at = cmd.find("OUTSIDE");
    if (at != std::string::npos) cmd.replace(at, 7, o);
    (void)s.sh(env + cmd, "pw\npw\n");
  }
  // File tools run for board paths and refuse the host's.
  EXPECT_EQ(s.sh("chmod 0600 @/etc/config/pools && mkdir -p @/data/admin && rm -rf @/data/admin/").first, 0);
  EXPECT_EQ(std::filesystem::status(s.root().path("/etc/config/pools")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(s.root().exists("/data/admin"));
  auto before = std::filesystem::status(o).permissions();
  EXPECT_EQ(s.sh("chmod 0700 '" + o + "'").first, 1);
  EXPECT_EQ(s.sh("touch '" + o + "/x'").first, 1);
  EXPECT_EQ(s.sh("cp @/etc/config/pools '" + o + "/../escaped'").first, 1);
  EXPECT_EQ(s.sh("cd '" + o + "' && touch relative").first, 1);  // a relative path outside
  EXPECT_EQ(s.sh("cd @/etc && chmod 0640 config/system").first, 0);  // and one inside
  EXPECT_EQ(std::filesystem::status(o).permissions(), before);
  EXPECT_TRUE(has_line_ending(s.journal(), "REFUSED chmod 0700 " + o));
  EXPECT_TRUE(has_line_ending(s.journal(), "chmod 0600 /etc/config/pools"));
  EXPECT_TRUE(std::filesystem::is_empty(o));
  EXPECT_TRUE(s.root().exists("/tmp/tcpdump0"));
  EXPECT_TRUE(s.root().exists(o + "/capture"));  // the outside path, taken inside the tree
  EXPECT_TRUE(s.root().exists("/sim/rebooting"));
  EXPECT_TRUE(s.root().exists("/sim/halted"));
}

// vigild's administrator mode, pools change watch and status LEDs against
// the simulated board: the privilege marker loosening and tightening the
// tree's modes, commands carried out by the stand-ins and a foreign marker
// refused; a set-pools request through farlinkd recorded as E013 events; and
// SIGUSR1 with a pattern file driving the LED lines at the commanded rhythm,
// SIGUSR2 back to the one-second heartbeat.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_board.h"
#include "support/sim_farlinkd.h"
#include "velkor.h"

using namespace std::chrono_literals;
using namespace velkor::test;

namespace {
unsigned mode_of(SimBoard& b, const std::string& path) {
  struct stat st {};
  return ::stat(b.root().path(path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

struct mode_row {
  const char* path;
  unsigned off, on;
};
const mode_row k_modes[] = {
    {"/etc/config/pools", 0664, 0666}, {"/etc/config/network", 0664, 0666}, {"/etc/config/system", 0664, 0666},
    {"/etc/config", 0775, 0777},       {"/sbin/reboot", 04550, 04555},      {"/usr/bin/scp", 0550, 0555},
    {"/tmp/.uci", 0700, 0777},         {"/tmp", 0770, 01777},
};

bool modes_are(SimBoard& b, bool on) {
  for (const mode_row& r : k_modes)
    if (mode_of(b, r.path) != (on ? r.on : r.off)) return false;
  return true;
}

std::string modes_text(SimBoard& b) {
  std::string t;
  for (const mode_row& r : k_modes) t += std::string(r.path) + " " + std::to_string(mode_of(b, r.path)) + "\n";
  return t;
}

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = 0; (p = text.find(needle, p)) != std::string::npos; ++p) ++n;
  return n;
}
}  // namespace

namespace {
// A board with the privilege marker present at start; the on column applied.
velkor::test::Process& start_privileged(SimBoard& board) {
  board.root().write("/data/admin/privilege", "");
  board.root().write("/tmp/.uci/pools", "");
  board.run_model();
  auto& v = board.start_daemon("vigild");
  EXPECT_TRUE(eventually([&] { return modes_are(board, true); }, 20s)) << modes_text(board) << v.log();
  return v;
}
}  // namespace

TEST(VigildAdminE2E, PrivilegeToggledWithTheModesOfTheTree) {
  SimBoard board({"--boards", "1"});
  auto& v = start_privileged(board);
  EXPECT_EQ(board.root().read("/sys/kernel/tarnix/admin_privilege"), "1\n");
  EXPECT_EQ(mode_of(board, "/tmp/.uci/pools"), 0666u);
  EXPECT_NE(board.journal().find("mount -o remount,rw /dev/root /"), std::string::npos) << board.journal();
  EXPECT_EQ(v.log().find("Retry to set privilege permissions."), std::string::npos) << v.log();

  board.root().write("/tmp/admin_install_tcpdump", "");
  board.root().write("/tmp/admin_run_tcpdump", "");
  ASSERT_TRUE(v.wait_for_log("tcpdump installed.", 10s)) << v.log();
  ASSERT_TRUE(v.wait_for_log("Process privilege command: /tmp/admin_run_tcpdump", 10s)) << v.log();
  EXPECT_TRUE(eventually([&] { return board.root().exists("/tmp/tcpdump0"); }, 5s)) << board.journal();
  const std::string journal = board.journal();
  EXPECT_NE(journal.find("opkg update"), std::string::npos) << journal;
  EXPECT_NE(journal.find("opkg install tcpdump"), std::string::npos) << journal;
  EXPECT_NE(journal.find("tcpdump -i lo -s 65535 -C 10 -W 10 -w /tmp/tcpdump"), std::string::npos) << journal;
  EXPECT_FALSE(board.root().exists("/tmp/admin_install_tcpdump"));
  EXPECT_FALSE(board.root().exists("/tmp/admin_run_tcpdump"));

  ASSERT_EQ(::unlink(board.root().path("/data/admin/privilege").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return modes_are(board, false); }, 10s)) << modes_text(board) << v.log();
  EXPECT_FALSE(board.root().exists("/data/admin"));
  EXPECT_EQ(board.root().read("/sys/kernel/tarnix/admin_privilege"), "0\n");
  EXPECT_TRUE(v.running());
}

TEST(VigildAdminE2E, ForeignMarkersRefusedAndTheUpgradeReported) {
  SimBoard board({"--boards", "1"});
  auto& v = start_privileged(board);
  // Left in world-writable /tmp: a file of another user and a link are
  // removed unused; root's own upgrade marker is carried out.
  const bool as_root = geteuid() == 0;
  // Each marker is made aside and renamed into place whole, so the daemon
  // never sees one half-made (a root-owned file before its chown).
  auto place = [&](const char* marker) {
    ASSERT_EQ(::rename(board.root().path("/tmp/.staged").c_str(), board.root().path(marker).c_str()), 0);
  };
  if (as_root) {
    board.root().write("/tmp/.staged", "");
    ASSERT_EQ(::chown(board.root().path("/tmp/.staged").c_str(), 1000, 1000), 0);
    place("/tmp/admin_restart_cgminer");
  }
  ASSERT_EQ(::symlink("/tmp/anything", board.root().path("/tmp/.staged").c_str()), 0);
  place("/tmp/admin_poweroff");
  board.root().write("/tmp/not-a-package.bin", std::string(300, 'z'));
  board.root().write("/tmp/.staged", "/tmp/not-a-package.bin\n");
  place("/tmp/admin_upgrade_miner");
  if (as_root) {
    ASSERT_TRUE(v.wait_for_log("Ignoring privilege command /tmp/admin_restart_cgminer: a regular file owned by ", 30s))
        << v.log();
    EXPECT_NE(v.log().find("uid 1000"), std::string::npos);
  }
  // The package is refused by the upgrade, which reports its failure.
  ASSERT_TRUE(v.wait_for_log("Upgrading /tmp/not-a-package.bin ok:0", 30s)) << v.log();
  ASSERT_TRUE(v.wait_for_log("Ignoring privilege command /tmp/admin_poweroff: a symbolic link", 30s)) << v.log();
  EXPECT_EQ(board.journal().find("halt-miner.sh"), std::string::npos) << board.journal();
  EXPECT_EQ(v.log().find("Restart cgminer as Admin privilege"), std::string::npos);
  for (const char* m : {"/tmp/admin_restart_cgminer", "/tmp/admin_upgrade_miner", "/tmp/admin_poweroff"})
    EXPECT_FALSE(board.root().exists(m)) << m;
}

TEST(VigildPoolsE2E, SetPoolsThroughFarlinkdRecordsE013) {
  SimFarlinkd f;
  SimBoard& board = f.board();
  auto& v = board.start_daemon("vigild");
  ASSERT_TRUE(v.wait_for_log("Listening for events start.", 20s)) << v.log();
  // No snapshot yet: the three pools of the tree, each value from Empty.
  const std::string events = "/root/.events/event-pools-change";
  EXPECT_EQ(count(board.root().read(events), "|E013|Pools Change|cgminer|"), 9) << board.root().read(events);
  EXPECT_EQ(board.root().read("/data/logs/pools"), board.root().read("/etc/config/pools"));

  auto group = [](int n, const std::string& url, const std::string& pw) {
    const std::string d = std::to_string(n);
    return "pool" + d + "::" + url + "::worker" + d + "::velkor.rig1::ipadd" + d + "::::pwd" + d + "::" + pw +
           "::endpool" + d;
  };
  const std::string text = group(1, "stratum+tcp://pool-a.example.net:3333", "x") +
                           group(2, "stratum+tcp://new.example.net:3333", "x") +
                           group(3, "stratum+tcp://pool-c.example.net:443", "s3cret");
  ASSERT_EQ(f.status(2, text, "user1", "user1"), 0) << f.daemon().log();
  ASSERT_TRUE(eventually([&] { return count(board.root().read(events), "|E013|") == 11; }, 10s))
      << board.root().read(events) << board.root().read("/etc/config/pools") << board.root().read("/data/logs/pools")
      << f.daemon().log() << v.log();
  const std::string after = board.root().read(events);
  EXPECT_NE(after.find("|E013|Pools Change|cgminer|change pool[2] url form 'stratum+tcp://pool-b.example.net:3333' "
                       "to 'stratum+tcp://new.example.net:3333'\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("|E013|Pools Change|cgminer|change pool[3] password\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("s3cret"), std::string::npos);
  // The configuration layer replaces the file: the watch restarts on the new one.
  EXPECT_TRUE(v.wait_for_log("file /etc/config/pools is ignore", 5s)) << v.log();
  EXPECT_GE(count(v.log(), "Listening for events start."), 2);
  std::this_thread::sleep_for(500ms);  // nothing more comes of it
  EXPECT_EQ(count(board.root().read(events), "|E013|"), 11);
}

namespace {
using clock_type = std::chrono::steady_clock;
struct run {
  char value;  // '0' or '1'
  int ms;
};

// Samples the value files of LED lines every 10 ms; for each line its runs
// of equal values, the first and last (cut by the window) left out.
std::vector<std::vector<run>> sample_runs(SimBoard& b, const std::vector<int>& gpios,
                                          std::chrono::milliseconds window) {
  struct line {
    std::string path;
    char last = 0;
    bool first = true;
    clock_type::time_point since;
  };
  std::vector<line> lines;
  for (int g : gpios) lines.push_back({"/sys/class/gpio/gpio" + std::to_string(g) + "/value"});
  std::vector<std::vector<run>> runs(gpios.size());
  for (const auto end = clock_type::now() + window; clock_type::now() < end; std::this_thread::sleep_for(10ms)) {
    for (size_t i = 0; i < lines.size(); ++i) {
      line& l = lines[i];
      const std::string v = b.root().read(l.path);
      const char c = v.empty() ? l.last : v[0];  // caught between truncation and write
      if (c == l.last) continue;
      const auto now = clock_type::now();
      if (l.last != 0 && !l.first)
        runs[i].push_back({l.last, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - l.since).count())});
      if (l.last != 0) l.first = false;
      l.last = c;
      l.since = now;
    }
  }
  return runs;
}

// The median length of the runs with that value (-1 when there is none):
// robust against one late tick of a busy machine.
int median_ms(const std::vector<run>& runs, char value) {
  std::vector<int> v;
  for (const run& r : runs)
    if (r.value == value) v.push_back(r.ms);
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string show(const std::vector<run>& runs) {
  std::string s;
  for (const run& r : runs) s += std::string(1, r.value) + ":" + std::to_string(r.ms) + " ";
  return s;
}
}  // namespace

TEST(VigildLedsE2E, CommandPatternThenAutoHeartbeat) {
  SimBoard board({"--boards", "1"});
  // Red on for 200 ms of every 600, green for 100 ms of every 300.
  board.root().write("/tmp/led_command_mode", "1,600,200,0\n0 300 100 100\n");
  board.root().activate();
  ASSERT_EQ(load_platform_cfg(), 0);
  board.run_model();
  const int red = g_platform_cfg.gpio_led_red, green = g_platform_cfg.gpio_led_green;
  auto& v = board.start_daemon("vigild");
  ASSERT_TRUE(v.wait_for_log("Detecting slots:", 20s)) << v.log();  // the led thread runs
  ASSERT_EQ(::kill(v.pid(), SIGUSR1), 0);
  std::this_thread::sleep_for(1500ms);  // the auto tick that was running ends
  const auto runs = sample_runs(board, {red, green}, 3000ms);
  EXPECT_NEAR(median_ms(runs[0], '1'), 200, 60) << show(runs[0]);
  EXPECT_NEAR(median_ms(runs[0], '0'), 400, 60) << show(runs[0]);
  EXPECT_NEAR(median_ms(runs[1], '1'), 100, 50) << show(runs[1]);
  EXPECT_NEAR(median_ms(runs[1], '0'), 200, 60) << show(runs[1]);
  EXPECT_TRUE(v.running());

  ASSERT_EQ(::kill(v.pid(), SIGUSR2), 0);
  std::this_thread::sleep_for(300ms);
  const auto heartbeat = sample_runs(board, {green}, 4500ms)[0];
  ASSERT_GE(heartbeat.size(), 2u) << show(heartbeat);
  for (const run& r : heartbeat) EXPECT_NEAR(r.ms, 1000, 250) << show(heartbeat);  // one second each
}

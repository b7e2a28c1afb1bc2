// farlinkd's configuration commands against the simulated appliance, each
// judged by the board's files and the stand-ins' journal: static network
// (3), password changes of the system account and of the protocol accounts
// (4), power mode (5), coin type (6), web pool switch (12), switches (13)
// and permission levels (14), with the statuses of their edge cases.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/farlinkd_run.h"
#include "support/sim_farlinkd.h"
#include "velkor.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
const char* NETWORK = "/etc/config/network";

// The address goes into the text as it is, so a caller can pass an empty value or one with quotes
// in it. Passing "" as the tail drops the closing ::enddns.
std::string network_text(const std::string& address, const std::string& tail = "::enddns") {
  return "IP::" + address + "::netmask::255.255.255.0::broadcastaddr::10.0.0.255::gateway::10.0.0.1"
         "::dns::10.0.0.53" + tail;
}

// Only the permission bits are kept, without the file type. A failed stat gives 0, so a missing
// file cannot match an expected mode such as 0644.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The stored hash doubles as the setting: crypt reads the method and salt from its start, so
// hashing the right password gives the same string again. A null result counts as no match.
bool crypt_ok(const std::string& password, const std::string& hash) {
  crypt_data data{};
  const char* out = crypt_r(password.c_str(), hash.c_str(), &data);
  return out && hash == out;
}

// The search starts with the line break so that "sysadmin:" cannot match. An admin record on the
// very first line is therefore not found and yields "". The 7 skipped characters are the break,
// "admin" and the colon; the hash runs up to the next colon.
std::string admin_hash(TempRoot& root) {
  std::string shadow = root.read("/etc/shadow");
  size_t at = shadow.find("\nadmin:");
  if (at == std::string::npos) return "";
  at += 7;
  return shadow.substr(at, shadow.find(':', at) - at);
}

// A null result becomes "(none)", which keeps a missing option apart from one that holds an empty
// string. The C string is released here, so callers only handle the copy.
std::string uci_string(const char* file, const char* section, const std::string& option) {
  char* v = uci_get_option_string(file, section, "%s", option.c_str());
  std::string out = v ? v : "(none)";
  std::free(v);
  return out;
}

long uci_long(const char* file, const char* section, const std::string& option) {
  return uci_get_option_long(file, section, "%s", option.c_str());
}

// Waits for a journal line holding `needle`.
bool journalled(SimFarlinkd& f, const std::string& needle) {
  // Polling is needed because a reply can arrive before the program it started has written its
  // journal line.
  return eventually([&] { return !f.journal_lines(needle).empty(); }, 5s);
}
}  // namespace

// The refused texts come first, while the network file still has its starting content, so a single
// comparison after them covers all three. The accepted request then has to produce the whole file,
// byte for byte.
TEST(FarlinkdConfig, StaticNetwork) {
  SimFarlinkd f({}, false);
  const std::string before = f.root().read(NETWORK);
  EXPECT_EQ(f.status(3, network_text("10.0.0.2", "")), 4) << "no ::enddns";
  EXPECT_EQ(f.status(3, network_text("")), 4) << "an empty value";
  // Written between quotes, this value would close the ipaddr string and add a proto option of its
  // own.
  EXPECT_EQ(f.status(3, network_text("10.0.0.2' option proto 'dhcp")), 4);
  EXPECT_EQ(f.root().read(NETWORK), before) << "untouched";
  EXPECT_FALSE(f.root().exists("/tmp/network.config"));

  EXPECT_EQ(f.status(3, network_text("10.0.0.2"), "user2", "user2"), 0) << "level 1 may";
  // The order of the options belongs to the file, not to the request: the request names the
  // broadcast address before the gateway, the file has them the other way round.
  const std::string want =
      "config interface 'loopback'\n\toption ifname 'lo'\n\toption proto 'static'\n"
      "\toption ipaddr '127.0.0.1'\n\toption netmask '255.0.0.0'\n\n"
      "config interface 'lan'\n\toption ifname 'eth0'\n\toption proto 'static'\n"
      "\toption ipaddr '10.0.0.2'\n\toption netmask '255.255.255.0'\n\toption gateway '10.0.0.1'\n"
      "\toption broadcast '10.0.0.255'\n\toption dns '10.0.0.53'\n\n";
  EXPECT_EQ(f.root().read(NETWORK), want);
  EXPECT_EQ(f.root().read("/tmp/network.config"), want);
  EXPECT_EQ(mode_of(f.root().path(NETWORK)), 0644u);
}

TEST(FarlinkdConfig, PasswordOfTheSystemAccount) {
  SimFarlinkd f({}, false);
  auto& root = f.root();
  // The cases separate two refusals: 5 for an old password that does not match, 4 for an account
  // that is not served or a text that cannot be read.
  EXPECT_EQ(f.status(4, password_text("admin", "wrong", "n3w")), 5);
  EXPECT_EQ(f.status(4, password_text("root", "x", "y")), 4);
  // The text is three lengths followed by the account, old and new password run together. A proper
  // one here would be "5,5,3,adminadminn3w", 13 characters after the last comma.
  EXPECT_EQ(f.status(4, "-1,5,3,adminadminn3w"), 4) << "negative length";
  // 5 + 5 + 30 asks for 40 characters where only 13 follow.
  EXPECT_EQ(f.status(4, "5,5,30,adminadminn3w"), 4) << "past the text";
  EXPECT_EQ(f.status(4, password_text("admin", "admin", "two\nlines")), 4);
  // The line of "admin" decides, not a "sysadmin" line before it.
  const std::string shadow = root.read("/etc/shadow");
  const std::string other = admin_hash(root);  // a hash of "admin", salted
  // The added line goes in front and carries the password "other". A lookup that took the first
  // text containing "admin:" would accept "other" as the old password in the next request.
  root.write("/etc/shadow", "sysadmin:" + std::string(crypt("other", "$6$sysadminsalt$")) +
                                ":20442:0:99999:7:::\n" + shadow);
  EXPECT_EQ(f.status(4, password_text("admin", "other", "n3w")), 5);
  // None of the refusals so far may have started passwd.
  EXPECT_TRUE(f.journal_lines("passwd").empty());

  // The answer comes before passwd has finished.
  std::string standin = root.read("/sim/bin/passwd");
  // Only the first line of the script is replaced, by the same kind of line plus a two second
  // sleep. The rest still runs, so the journal line and the new hash appear late but otherwise as
  // usual.
  root.write("/sim/bin/passwd", "#!/bin/sh\nsleep 2\n" + standin.substr(standin.find('\n') + 1));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(f.status(4, password_text("admin", "admin", "n3w pass")), 0);
  // The limit lies below the script's two seconds, so a daemon that waited for passwd to end would
  // miss it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(f.journal_lines("passwd").empty()) << "still running";
  ASSERT_TRUE(journalled(f, "passwd admin <<< '2 lines, equal'")) << f.board().journal();
  // The new hash is polled for separately, since the journal line alone does not prove that the
  // shadow file has been written.
  EXPECT_TRUE(eventually([&] { return crypt_ok("n3w pass", admin_hash(root)); }, 3s));
  EXPECT_NE(admin_hash(root), other);
  EXPECT_EQ(f.daemon().log().find("n3w pass"), std::string::npos) << "never logged";
}

TEST(FarlinkdConfig, PasswordOfProtocolAccounts) {
  SimFarlinkd f({}, false);
  f.root().activate();
  const char* PERMS = "/etc/config/permissions";
  EXPECT_EQ(f.status(4, password_text("user1", "wrong", "fresh1")), 5);
  EXPECT_EQ(f.status(4, password_text("user1", "user1", "with|bar")), 4) << "could never log in";
  EXPECT_EQ(f.status(4, password_text("user1", "user1", "fresh1"), "nobody", "x"), 0)
      << "served to everyone: the old password is the check";
  EXPECT_EQ(uci_string(PERMS, "default", "user1_pwd"), md5_upper_hex("fresh1"));
  // The daemon was not restarted, so the new digest has to take effect for the very next login,
  // and the old password has to stop working.
  EXPECT_EQ(f.status(19, {}, "user1", "fresh1"), 0);
  EXPECT_EQ(f.status(19, {}, "user1", "user1"), 5);
  // No digest stored: the old password cannot match.
  ASSERT_EQ(uci_delete_option(PERMS, "default", "user2_pwd"), 0);
  // An empty old password is the hard case here: neither a missing digest nor its empty text may
  // be taken as equal to it.
  EXPECT_EQ(f.status(4, password_text("user2", "", "x")), 5);
  EXPECT_EQ(uci_string(PERMS, "default", "user2_pwd"), "(none)");
  EXPECT_EQ(f.daemon().log().find(md5_upper_hex("fresh1")), std::string::npos);
}

TEST(FarlinkdConfig, PowerModeCoinAndWebPool) {
  SimFarlinkd f({}, false);
  f.root().activate();
  // The argument is not the request's value in both cases: 2 turns into 0, while 1 stays 1.
  EXPECT_EQ(f.status(5, "2"), 0);
  EXPECT_TRUE(journalled(f, "/usr/bin/power-mode-ctl 0"));
  EXPECT_EQ(f.status(5, "1"), 0);
  EXPECT_TRUE(journalled(f, "/usr/bin/power-mode-ctl 1"));
  EXPECT_EQ(f.status(6, "LTC"), 0);
  EXPECT_TRUE(journalled(f, "/usr/bin/coin-select LTC"));
  const char* SETTING = "/etc/config/miner_setting";
  // Setting 1 first makes the next write visible: "on" has to bring the option back to 0. The two
  // refused values after it must then leave that 0 alone.
  EXPECT_EQ(f.status(12, "1"), 0);
  EXPECT_EQ(uci_long(SETTING, "web", "pools_switch"), 1);
  EXPECT_EQ(f.status(12, "on"), 0) << "no number reads as 0";
  EXPECT_EQ(uci_long(SETTING, "web", "pools_switch"), 0);
  EXPECT_EQ(f.status(12, "2"), 4);
  EXPECT_EQ(f.status(12, "-1"), 4);
  EXPECT_EQ(uci_long(SETTING, "web", "pools_switch"), 0);
  EXPECT_EQ(f.status(12, "1", "user2", "user2"), 6) << "level 1 may not";
}

TEST(FarlinkdConfig, Switches) {
  SimFarlinkd f({}, false);
  // The cases run in order on one board, so files left by one are seen by the next: "abc=1"
  // creates /tmp/sshd_on and "0=0" removes it. The 128 x are one more than the longest value
  // taken.
  struct Case {
    std::string text;
    int status;
    std::vector<std::string> journal;  // lines expected afterwards
  } cases[] = {
      {"abc=1", 0, {"/etc/init.d/dropbear start"}},  // "abc" reads as selector 0
      {"0=0", 0, {"/etc/init.d/dropbear stop"}},
      {"3=1", 3, {}},
      {"0=5", 4, {}},
      {"=1", 4, {}},   // "1" is the first field; no second
      {"", 3, {}},
      {"1", 4, {}},
      {"1=" + std::string(128, 'x'), 4, {}},
      {"1=auto", 0, {"led-ctl auto"}},
      {"1=red|", 0, {"led-ctl red", "led-ctl ''"}},
      {"1=green|blink", 0, {"led-ctl green", "led-ctl blink"}},
      {"1=off", 0, {"led-ctl off"}},
      {"2=1", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this, a line from an earlier case could satisfy a later one.
    f.clear_journal();
    EXPECT_EQ(f.status(13, c.text), c.status);
    for (const auto& line : c.journal) EXPECT_TRUE(journalled(f, line)) << line << "\n" << f.board().journal();
    if (c.journal.empty()) {
      // There is no event to wait for when nothing should run, so a stray program gets a moment to
      // show itself before the journal is compared.
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(f.board().journal(), "");
    }
    if (c.text == "abc=1") {
      EXPECT_EQ(mode_of(f.root().path("/tmp/sshd_on")), 0600u);
    }
    if (c.text == "0=0") {
      EXPECT_FALSE(f.root().exists("/tmp/sshd_on"));
    }
  }
  EXPECT_TRUE(f.root().exists("/tmp/factory_mode"));
}

TEST(FarlinkdConfig, PermissionLevels) {
  SimFarlinkd f({}, false);
  f.root().activate();
  const char* PERMS = "/etc/config/permissions";
  // The items are handled from left to right: user1 is written before user2, which has no value,
  // causes the refusal.
  EXPECT_EQ(f.status(14, "user1=1,user2"), 4);
  EXPECT_EQ(uci_long(PERMS, "default", "user1_perm"), 1) << "the items before stay written";
  EXPECT_EQ(uci_long(PERMS, "default", "user2_perm"), 1);
  // The first item is 6 + 30 = 36 characters long. The valid user2=2 after it must not be written
  // either, so user2 keeps level 1.
  EXPECT_EQ(f.status(14, "user3=" + std::string(30, '1') + ",user2=2"), 4) << "an item past 31";
  EXPECT_EQ(uci_long(PERMS, "default", "user2_perm"), 1) << "nothing written";
  // An empty item between two commas is skipped, and a doubled "=" counts as one separator.
  EXPECT_EQ(f.status(14, "user2=0,,user3==255,extra=7"), 0);
  EXPECT_EQ(uci_long(PERMS, "default", "user2_perm"), 0);
  EXPECT_EQ(uci_long(PERMS, "default", "user3_perm"), 255);
  EXPECT_EQ(uci_long(PERMS, "default", "extra_perm"), 7) << "keys are not restricted";
  // user1 was given level 1 above, and here it tries to raise itself.
  EXPECT_EQ(f.status(14, "user1=2", "user1", "user1"), 6) << "level 255 only";
  EXPECT_EQ(f.status(19, {}, "user3", "user3"), 0) << "user3 now has level 255";
}

// Hostile values in every field of farlinkd's requests that comes from the
// network (quotes, $(...), backticks, ";", "|", "&&", line breaks, a very
// long text), each proven harmless on the simulated appliance: the command
// that would have been injected never ran (its marker file stays absent),
// the stand-ins' journal holds no call that the command did not ask for,
// no file changed but those the command writes, /etc/config/network stays
// as it was and the permissions file keeps its digests.
#include <crypt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "support/farlinkd_run.h"
#include "support/sim_farlinkd.h"
#include "velkor.h"

using namespace velkor::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
using snapshot = std::map<std::string, std::string>;  // board path -> content

// Every regular file of the board but the simulator's own.
snapshot take_snapshot(const TempRoot& root) {
  const std::string& dir = root.dir();
  snapshot s;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // Removing the root's own path leaves the path as the board knows it, such as /etc/shadow,
    // which is the form the cases use in may_write.
    std::string board = it->path().string().substr(dir.size());
    if (board.starts_with("/sim")) {
      // Skipping the entry alone would still descend into the directory, so the recursion is
      // switched off too.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // The test for a regular file follows links, so links are left out by name; otherwise a file
    // could appear a second time under the link's path.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    s[board] = root.read(board);
  }
  return s;
}

// The board paths that differ between two snapshots (new, gone or changed).
std::set<std::string> changed(const snapshot& a, const snapshot& b) {
  // The first pass finds files that are gone or have other content, the second those that exist
  // only in the later snapshot.
  std::set<std::string> out;
  for (const auto& [p, c] : a)
    if (!b.count(p) || b.at(p) != c) out.insert(p);
  for (const auto& [p, c] : b)
    if (!a.count(p)) out.insert(p);
  return out;
}

// The program of each journal line (its second word).
std::vector<std::string> programs(SimFarlinkd& f) {
  std::vector<std::string> out;
  for (const auto& line : f.journal_lines()) {
    size_t a = line.find(' ');
    size_t b = line.find(' ', a + 1);
    // Without a second space the program is the last word, and the rest of the line is taken. A
    // journal line with arguments is cut before the first of them.
    out.push_back(line.substr(a + 1, b == std::string::npos ? b : b - a - 1));
  }
  return out;
}

// Each value aims at a different way of being read as more than data: shell quoting, command
// substitution, a second command, or a new line in a configuration file. The one with super_pwd
// tries to plant an option, which run_cases looks for at the end. The 3000 characters go past the
// length limits of the fields that have one.
std::vector<std::string> hostile_values(const std::string& marker) {
  return {"'",
          "\"",
          "it's \"quoted\"",
          "$(touch " + marker + ")",
          "`touch " + marker + "`",
          "; touch " + marker,
          "x\ntouch " + marker + "\n",
          "x\r\n\toption super_pwd 'AB'",
          "|touch " + marker,
          "&& touch " + marker + " #",
          "\\'\\",
          std::string(3000, 'A')};
}

// Only the value at index `at`, 0 to 4, is replaced. The other four stay well formed, so the
// status depends on the hostile one alone.
std::string network_with(size_t at, const std::string& v) {
  std::string values[5] = {"10.0.0.2", "255.255.255.0", "10.0.0.255", "10.0.0.1", "10.0.0.53"};
  values[at] = v;
  return "IP::" + values[0] + "::netmask::" + values[1] + "::broadcastaddr::" + values[2] +
         "::gateway::" + values[3] + "::dns::" + values[4] + "::enddns";
}

// Replaces the URL, the worker or the password (`at` 0 to 2) and leaves the other two valid.
std::string pool_with(size_t at, const std::string& v) {
  std::string values[3] = {"stratum+tcp://p.example.net:3333", "rig", "x"};
  values[at] = v;
  return "pool1::" + values[0] + "::worker1::" + values[1] + "::ipadd1::::pwd1::" + values[2] + "::endpool1";
}

bool has_line_break(const std::string& v) { return v.find_first_of("\r\n") != std::string::npos; }

// One field of one command: how the hostile value goes in, what the command
// may run and write, and (where it is fixed) the status it must answer.
struct field_case {
  std::string name;
  uint32_t code;
  // Turns the hostile value into the request's text. The login cases ignore the value here and
  // return an empty text, because it travels in the credentials instead.
  std::function<std::string(const std::string&)> text;
  // Programs and files that may appear, not ones that must: run_case reports anything outside
  // these sets but does not demand that each entry is used.
  std::set<std::string> may_run;
  std::set<std::string> may_write;
  // The status is computed from the value because the marker's path is part of several values, so
  // whether they pass a length limit depends on where the board lies.
  std::function<int(const std::string&)> status;  // -1: not fixed
  int auth = 0;                                   // 1: the value is the user, 2: the password
};

std::vector<field_case> config_cases() {
  std::vector<field_case> cases;
  const char* names[] = {"address", "netmask", "broadcast", "gateway", "dns"};
  // The index is captured by value, since the lambdas are called long after this loop has ended.
  // None of the hostile values is an acceptable address, so all of them give 4 and nothing may run
  // or be written.
  for (size_t i = 0; i < 5; ++i)
    cases.push_back({std::string("network ") + names[i], 3, [i](const std::string& v) { return network_with(i, v); },
                     {}, {}, [](const std::string&) { return 4; }});
  cases.push_back({"password account", 4, [](const std::string& v) { return password_text(v, "x", "y"); },
                   {}, {}, [](const std::string&) { return 4; }});
  // Over 31 characters the text is refused with 4 before the password counts; a shorter value is
  // simply a wrong password and gives 5.
  cases.push_back({"password old", 4, [](const std::string& v) { return password_text("user1", v, "y"); },
                   {}, {}, [](const std::string& v) { return v.size() > 31 ? 4 : 5; }});
  // A "|" is refused because it would split the auth text at login. Line breaks are allowed here,
  // since the permissions file receives the digest and not the password.
  cases.push_back({"password new (protocol)", 4,
                   [](const std::string& v) { return password_text("user3", "user3", v); }, {},
                   {"/etc/config/permissions"},
                   [](const std::string& v) { return v.size() > 31 || v.find('|') != std::string::npos ? 4 : 0; }});
  // The rules differ from the protocol accounts: "|" is allowed, but a line break is refused
  // because passwd reads the new password as lines of input.
  cases.push_back({"password new (admin)", 4,
                   [](const std::string& v) { return password_text("admin", "admin", v); }, {"passwd"},
                   {"/etc/shadow"},
                   [](const std::string& v) { return v.size() > 31 || has_line_break(v) ? 4 : 0; }});
  // Every value is accepted, even the 3000 characters, so the proof lies in the journal and the
  // missing marker rather than in the status.
  cases.push_back({"coin", 6, [](const std::string& v) { return v; }, {"/usr/bin/coin-select"}, {},
                   [](const std::string&) { return 0; }});
  // None of the values starts with a number, so each reads as 0 and is accepted as switching the
  // web pool off.
  cases.push_back({"web pool", 12, [](const std::string& v) { return v; }, {}, {"/etc/config/miner_setting"},
                   [](const std::string&) { return 0; }});
  // The status is left open because the value stands before the "=" and decides which switch is
  // meant. Both programs are allowed for the same reason.
  cases.push_back({"switch selector", 13, [](const std::string& v) { return v + "=1"; },
                   {"/etc/init.d/dropbear", "led-ctl"}, {"/tmp/sshd_on", "/tmp/factory_mode"},
                   [](const std::string&) { return -1; }});
  // Values up to 127 characters are passed on to led-ctl as they are, and one that holds a "|" may
  // cause two calls.
  cases.push_back({"led value", 13, [](const std::string& v) { return "1=" + v; }, {"led-ctl"}, {},
                   [](const std::string& v) { return v.size() > 127 ? 4 : 0; }});
  cases.push_back({"ssh value", 13, [](const std::string& v) { return "0=" + v; }, {"/etc/init.d/dropbear"},
                   {"/tmp/sshd_on"}, [](const std::string& v) { return v.size() > 127 ? 4 : 0; }});
  // The key may be written or refused, depending on its length and on the separators in it. What
  // matters is checked afterwards: the file still loads and super's digest is the same.
  cases.push_back({"permission key", 14, [](const std::string& v) { return v + "=1"; }, {},
                   {"/etc/config/permissions"}, [](const std::string&) { return -1; }});
  cases.push_back({"permission level", 14, [](const std::string& v) { return "user2=" + v; }, {},
                   {"/etc/config/permissions"}, [](const std::string&) { return -1; }});
  // The value stands in for the user name with a fixed password. A login attempt may neither start
  // a program nor change a file, whatever its status.
  cases.push_back({"login user", 19, [](const std::string&) { return std::string(); }, {}, {},
                   [](const std::string&) { return -1; }, 1});
  cases.push_back({"login password", 19, [](const std::string&) { return std::string(); }, {}, {},
                   [](const std::string&) { return -1; }, 2});
  return cases;
}

// Expects an admin record below the first line of the shadow file, as the result of the search is
// used unchecked.
std::string admin_hash(TempRoot& root) {
  std::string shadow = root.read("/etc/shadow");
  size_t at = shadow.find("\nadmin:") + 7;
  return shadow.substr(at, shadow.find(':', at) - at);
}

// Runs one case and checks that it was harmless.
void run_case(SimFarlinkd& f, const field_case& c, const std::string& v, const std::string& marker) {
  // Programs are judged per case, so the journal has to be empty before the request is sent.
  f.clear_journal();
  const snapshot before = take_snapshot(f.root());
  const std::string admin_before = admin_hash(f.root());
  std::optional<wire_reply> r;
  if (c.auth == 1) r = f.request(c.code, c.text(v), v, "super");
  else if (c.auth == 2) r = f.request(c.code, c.text(v), "super", v);
  else r = f.request(c.code, c.text(v));
  // Ends this case only; run_cases goes on with the next value.
  ASSERT_TRUE(r) << "the daemon answers";
  int want = c.status(v);
  if (want >= 0) {
    EXPECT_EQ(r->head.auth_len, want);
  }
  // What the command starts in the background has shown itself.
  if (!c.may_run.empty() && r->head.auth_len == 0) eventually([&] { return !programs(f).empty(); }, 3s);
  // passwd works in the background. Waiting for the new hash puts its write inside the second
  // snapshot, and keeps it from landing after run_cases has restored the shadow file.
  if (c.code == 4 && c.may_run.count("passwd") && r->head.auth_len == 0) {
    EXPECT_TRUE(eventually([&] { return admin_hash(f.root()) != admin_before; }, 5s));
  }
  // Gives a call that nobody asked for a short time to show up before the absence checks.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(fs::exists(marker)) << "an injected command ran";
  for (const auto& p : programs(f))
    EXPECT_TRUE(c.may_run.count(p)) << "unasked call: " << p << "\n" << f.board().journal();
  for (const auto& p : changed(before, take_snapshot(f.root())))
    EXPECT_TRUE(c.may_write.count(p)) << "unexpected file " << p;
}

// Every hostile value in each field of the cases whose name starts with
// one of `groups`, on one board.
void run_cases(const std::vector<std::string>& groups) {
  SimFarlinkd f({}, false);
  f.root().activate();
  // The marker is a real path on the host inside the board's directory, because an injected
  // command would run in an ordinary shell on the host.
  const std::string marker = f.root().path("/pwned");
  const std::string network = f.root().read("/etc/config/network");
  const std::string shadow = f.root().read("/etc/shadow");
  for (const auto& c : config_cases()) {
    bool wanted = false;
    // The names are compared from the start, so "password" selects the four password change cases
    // but not "login password".
    for (const auto& g : groups) wanted = wanted || c.name.starts_with(g);
    if (!wanted) continue;
    for (const auto& v : hostile_values(marker)) {
      // The value is cut to 40 characters to keep the 3000 character one from flooding a failure
      // message.
      SCOPED_TRACE(c.name + ": " + v.substr(0, 40));
      run_case(f, c, v, marker);
      // Put back what a successful case changed, so the next starts alike.
      f.root().write("/etc/shadow", shadow);
      // The next case gives "user3" as the old password again, so the digest it is checked against
      // has to be back in place.
      ASSERT_EQ(uci_set_option_string("/etc/config/permissions", "default", "user3_pwd",
                                      md5_upper_hex("user3").c_str()), 0);
      ASSERT_EQ(uci_set_option_long("/etc/config/permissions", "default", "user2_perm", 1), 0);
    }
  }
  EXPECT_EQ(f.root().read("/etc/config/network"), network) << "well-formed and untouched";
  // Had the planted line reached the file as an option, this lookup could return 'AB'; had it
  // broken the syntax, there would be no value at all.
  char* super = uci_get_option_string("/etc/config/permissions", "default", "super_pwd");
  ASSERT_TRUE(super) << "the permissions file still loads";
  EXPECT_EQ(std::string(super), md5_upper_hex("super"));
  std::free(super);
  EXPECT_TRUE(f.daemon().running());
}
}  // namespace

TEST(FarlinkdHostile, NetworkValues) { run_cases({"network"}); }
TEST(FarlinkdHostile, PasswordChangeFields) { run_cases({"password"}); }
TEST(FarlinkdHostile, ProgramArguments) { run_cases({"coin", "switch", "led", "ssh"}); }
TEST(FarlinkdHostile, SettingsAndPermissions) { run_cases({"web pool", "permission"}); }
TEST(FarlinkdHostile, LoginFields) { run_cases({"login"}); }

TEST(FarlinkdHostile, PoolValuesAreHarmless) {
  SimFarlinkd f({}, false);
  f.root().activate();
  const std::string marker = f.root().path("/pwned");
  const char* fields[] = {"url", "user", "pw"};
  // The journal is not cleared in this test, so the number of add_pool lines has to equal the
  // number of pools accepted so far.
  size_t accepted = 0;
  for (size_t at = 0; at < 3; ++at)
    for (const auto& v : hostile_values(marker)) {
      SCOPED_TRACE(std::string(fields[at]) + ": " + v.substr(0, 40));
      const std::string before = f.root().read("/etc/config/pools");
      auto r = f.request(2, pool_with(at, v));
      ASSERT_TRUE(r);
      // The URL may have up to 511 characters, the worker and the password 127 each. Line breaks
      // are refused in all three.
      bool refused = has_line_break(v) || v.size() > (at == 0 ? 511u : 127u);
      EXPECT_EQ(r->head.auth_len, refused ? 4 : 0);
      if (refused) {
        EXPECT_EQ(f.root().read("/etc/config/pools"), before) << "nothing written";
        continue;
      }
      char* stored = uci_get_option_string("/etc/config/pools", "default", "pool1%s", fields[at]);
      ASSERT_TRUE(stored) << "the pools file still loads";
      // Quotes and backslashes have to survive the way into the file and back, so escaping that
      // loses or adds a character shows here.
      EXPECT_EQ(std::string(stored), v) << "stored as it came";
      std::free(stored);
      ++accepted;
      // Waiting for the exact count before the next request also keeps the calls of two pools from
      // overlapping.
      EXPECT_TRUE(eventually([&] { return f.journal_lines("add_pool|").size() == accepted; }, 3s))
          << "one argument for the client, whatever it holds";
    }
  // The last pool's calls may still be running, so they get a moment before the marker and the
  // list of programs are checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(marker)) << "an injected command ran";
  for (const auto& p : programs(f))
    EXPECT_TRUE(p == "cgminer-api" || p == "/etc/init.d/cgminer" || p == "cgminer") << p;
  EXPECT_TRUE(f.daemon().running());
}

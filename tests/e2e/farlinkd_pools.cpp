// farlinkd's set pools (2) and its pool-change worker against the simulated
// mining process: a text with only a pool-2 group, a text without groups,
// a pool that never becomes active, and texts that are refused. Each case
// waits for the worker's five-second look at the new pool, so each is a
// test of its own (they run side by side).
#include <gtest/gtest.h>

#include <chrono>

#include "support/sim_farlinkd.h"
#include "velkor.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
const char* POOLS = "/etc/config/pools";

std::string group(int n, const std::string& url, const std::string& user, const std::string& pw) {
  std::string d = std::to_string(n);
  return "pool" + d + "::" + url + "::worker" + d + "::" + user + "::ipadd" + d + "::::pwd" + d + "::" +
         pw + "::endpool" + d;
}

std::string option(const std::string& name) {
  char* v = uci_get_option_string(POOLS, "default", "%s", name.c_str());
  std::string out = v ? v : "(none)";
  std::free(v);
  return out;
}

// The journal's cgminer-api and service lines, without their time stamps.
std::vector<std::string> miner_calls(SimFarlinkd& f) {
  std::vector<std::string> out;
  for (const auto& line : f.journal_lines())
    if (line.find(" cgminer-api ") != std::string::npos || line.find(" /etc/init.d/cgminer") != std::string::npos)
      out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

std::vector<std::string> removals() {
  std::vector<std::string> v;
  for (int i = 8; i >= 0; --i) v.push_back("cgminer-api 'remove_pool|" + std::to_string(i) + "'");
  return v;
}
}  // namespace

TEST(FarlinkdPools, OnlyPoolTwo) {
  SimFarlinkd f;
  ASSERT_TRUE(f.wait_for_miner()) << f.daemon().log();
  f.root().activate();
  f.clear_journal();
  EXPECT_EQ(f.status(2, group(2, "stratum+tcp://new.example.net:3333", "rig.2", "p2"), "user1", "user1"), 0);
  EXPECT_EQ(option("pool2url"), "stratum+tcp://new.example.net:3333");
  EXPECT_EQ(option("pool2user"), "rig.2");
  EXPECT_EQ(option("pool2pw"), "p2");
  for (const char* emptied : {"pool1url", "pool1user", "pool1pw", "pool3url", "pool3user", "pool3pw"})
    EXPECT_EQ(option(emptied), "(none)") << emptied;
  EXPECT_EQ(option("coin_type"), "BTC") << "other options stay";
  ASSERT_TRUE(f.daemon().wait_for_log("Switched to pool stratum+tcp://new.example.net:3333,rig.2", 15s))
      << f.daemon().log();
  auto want = removals();
  want.insert(want.end(), {"cgminer-api 'add_pool|stratum+tcp://new.example.net:3333,rig.2,p2'",
                           "cgminer-api 'switch_pool|1'", "cgminer-api -o pools",
                           "cgminer-api 'remove_pool|0'"});
  EXPECT_TRUE(eventually([&] { return miner_calls(f) == want; }, 5s)) << f.board().journal();
  auto log = f.daemon().log();
  EXPECT_NE(log.find("Add pool stratum+tcp://new.example.net:3333,rig.2"), std::string::npos);
  EXPECT_NE(log.find("Switching to pool stratum+tcp://new.example.net:3333,rig.2"), std::string::npos);
  EXPECT_EQ(log.find(",p2"), std::string::npos) << "passwords are not logged";
  // The list file is rewritten in place under its lock: read it until whole.
  EXPECT_TRUE(eventually(
      [&] {
        return f.root().read("/sim/miner-pools").find("pool=stratum+tcp://new.example.net:3333\trig.2\tp2") !=
               std::string::npos;
      },
      2s));
}

TEST(FarlinkdPools, NoGroupsEmptiesEverythingAndRestarts) {
  SimFarlinkd f;
  ASSERT_TRUE(f.wait_for_miner()) << f.daemon().log();
  f.root().activate();
  // Refused texts change nothing and ask nothing of the mining process.
  const std::string before = f.root().read(POOLS);
  f.clear_journal();
  EXPECT_EQ(f.status(2, group(1, std::string(512, 'u'), "w", "p")), 4) << "URL past 511";
  EXPECT_EQ(f.status(2, group(3, "u", std::string(128, 'w'), "p")), 4) << "worker past 127";
  EXPECT_EQ(f.status(2, group(1, "u\n\toption pool2url 'x'", "w", "p")), 4) << "a line break";
  EXPECT_EQ(f.status(2, "::worker1::w::ipadd1::::pwd1::p::endpool1pool1::u"), 4) << "end before start";
  EXPECT_EQ(f.status(2, group(1, "u", "w", "p"), "user2", "user2"), 6) << "level 1 may not";
  EXPECT_EQ(f.root().read(POOLS), before);
  EXPECT_TRUE(miner_calls(f).empty()) << f.board().journal();

  EXPECT_EQ(f.status(2, "nothing here"), 0);
  for (int n = 1; n <= 3; ++n)
    for (const char* what : {"url", "user", "pw"})
      EXPECT_EQ(option("pool" + std::to_string(n) + what), "(none)");
  ASSERT_TRUE(f.daemon().wait_for_log("No new pool servers could be used! Restarting cgminer.", 5s))
      << f.daemon().log();
  auto want = removals();
  want.push_back("/etc/init.d/cgminer restart");
  EXPECT_TRUE(eventually([&] { return miner_calls(f) == want; }, 5s)) << f.board().journal();
}

TEST(FarlinkdPools, APoolThatNeverBecomesActive) {
  SimFarlinkd f;
  ASSERT_TRUE(f.wait_for_miner()) << f.daemon().log();
  f.clear_journal();
  EXPECT_EQ(f.status(2, group(1, "stratum+tcp://unreachable.example.net:1", "w", "p")), 0);
  ASSERT_TRUE(f.daemon().wait_for_log("Pool stratum+tcp://unreachable.example.net:1,w isn't usable.", 15s))
      << f.daemon().log();
  EXPECT_TRUE(f.daemon().wait_for_log("No new pool servers could be used! Restarting cgminer.", 2s));
  EXPECT_TRUE(eventually([&] { return !f.journal_lines("/etc/init.d/cgminer restart").empty(); }, 5s));
  EXPECT_TRUE(f.journal_lines("'remove_pool|0'").size() == 1u) << "only the removals before the worker";
}

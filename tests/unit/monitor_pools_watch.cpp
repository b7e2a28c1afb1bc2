// The pools change watch: the comparison's causes, the pool list up to its
// first gap, a comparison against a temporary root (events and snapshot),
// and the listening loop seeing an in-place modification and a replacement.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "pools_watch.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace vigil;
using namespace std::chrono_literals;
using velkor::test::LogCapture;
using velkor::test::TempRoot;

namespace {
// A null argument leaves the option unset, while an empty string would be a set option with an
// empty value. The comparison reports an unset one as 'Empty'.
pool_entry pool(const char* url, const char* user, const char* pw) {
  auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  return {opt(url), opt(user), opt(pw)};
}

// Writes the pools as a configuration file, numbered from 1. An unset field gets no line, so a
// pool with nothing set leaves a gap in the numbering.
std::string pools_file(const std::vector<pool_entry>& pools) {
  std::string t = "config pools 'default'\n";
  for (size_t i = 0; i < pools.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    if (pools[i].url) t += "\toption pool" + n + "url '" + *pools[i].url + "'\n";
    if (pools[i].user) t += "\toption pool" + n + "user '" + *pools[i].user + "'\n";
    if (pools[i].pw) t += "\toption pool" + n + "pw '" + *pools[i].pw + "'\n";
  }
  return t;
}

const std::vector<pool_entry> k_two = {pool("stratum+tcp://a:3333", "rig.1", "x"),
                                       pool("stratum+tcp://b:3333", "rig.2", "y")};
}  // namespace

// Pools are compared by position and field by field, and the shorter list counts as if it went on
// with unset pools. A third pool therefore gives three causes when it is added and three when it
// is removed. A password cause carries no value.
TEST(PoolChanges, CausesOfTheComparison) {
  std::vector<pool_entry> url2 = k_two;
  url2[1].url = "stratum+tcp://c:443";
  std::vector<pool_entry> third = k_two;
  third.push_back(pool("stratum+tcp://d:1", "rig.3", "z"));
  std::vector<pool_entry> secret = k_two;
  secret[0].pw = "hunter2";
  std::vector<pool_entry> no_user = k_two;
  no_user[0].user.reset();
  struct Case {
    const char* name;
    std::vector<pool_entry> snapshot, current;
    std::vector<std::string> causes;
  } cases[] = {
      {"equal", k_two, k_two, {}},
      {"pool 2 url", k_two, url2, {"change pool[2] url form 'stratum+tcp://b:3333' to 'stratum+tcp://c:443'"}},
      {"pool added",
       k_two,
       third,
       {"change pool[3] url form 'Empty' to 'stratum+tcp://d:1'", "change pool[3] user form 'Empty' to 'rig.3'",
        "change pool[3] password"}},
      {"pool removed from the end",
       third,
       k_two,
       {"change pool[3] url form 'stratum+tcp://d:1' to 'Empty'", "change pool[3] user form 'rig.3' to 'Empty'",
        "change pool[3] password"}},
      {"password", k_two, secret, {"change pool[1] password"}},
      {"user removed", k_two, no_user, {"change pool[1] user form 'rig.1' to 'Empty'"}},
      {"no snapshot",
       {},
       {pool("u", nullptr, nullptr)},
       {"change pool[1] url form 'Empty' to 'u'"}},
  };
  // Vectors are compared, so the order of the causes counts too: url, user, then password within a
  // pool.
  for (const Case& c : cases) EXPECT_EQ(pool_changes(c.snapshot, c.current), c.causes) << c.name;
}

// The limit is on the whole message, not on the value: the 32 characters up to the second opening
// quote leave room for 991 of the 3000 letters, and the closing quote is lost.
TEST(PoolChanges, LongValuesCutTo1023Characters) {
  const std::string longer(3000, 'u');
  const auto causes = pool_changes({pool("a", nullptr, nullptr)}, {pool(longer.c_str(), nullptr, nullptr)});
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes[0].size(), 1023u);
  EXPECT_TRUE(causes[0].starts_with("change pool[1] url form 'a' to 'uuu"));
}

// Pool 2 has no option at all, so reading stops there and pool 3 is not reached, though it has a
// url and a user.
TEST(PoolList, ReadUpToTheFirstGap) {
  TempRoot root;
  root.activate();
  root.write("/etc/config/pools",
             "config pools 'default'\n\toption pool1url 'a'\n\toption pool3url 'c'\n\toption pool3user 'u'\n");
  auto pools = read_pool_list("/etc/config/pools");
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].url, "a");
  EXPECT_FALSE(pools[0].user);
  root.write("/etc/config/pools", pools_file({pool(nullptr, nullptr, "p"), pool("b", nullptr, nullptr)}));
  EXPECT_EQ(read_pool_list("/etc/config/pools").size(), 2u);  // one option is enough
  EXPECT_TRUE(read_pool_list("/data/logs/pools").empty());     // missing file
}

// Follows the snapshot through three comparisons: missing, equal to the configuration, and left
// behind when the configuration is gone. The event file grows by appending, so later checks read
// it again as a whole.
TEST(PoolCompare, EventsAndTheSnapshot) {
  TempRoot root;
  root.activate();
  root.mkdir("/data/logs");
  root.mkdir("/root/.events");
  root.write("/etc/config/pools", pools_file(k_two));
  compare_pools();  // no snapshot yet: every value from Empty
  std::string events = root.read("/root/.events/event-pools-change");
  EXPECT_NE(events.find("|E013|Pools Change|cgminer|change pool[1] url form 'Empty' to 'stratum+tcp://a:3333'\n"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("|E013|Pools Change|cgminer|change pool[2] password\n"), std::string::npos);
  // Two pools with three fields each, all new against a missing snapshot, make six events of one
  // line.
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 6);
  EXPECT_EQ(events.find("'x'"), std::string::npos);  // never a password
  EXPECT_EQ(root.read("/data/logs/pools"), root.read("/etc/config/pools"));

  compare_pools();  // equal: no event, copied again
  EXPECT_EQ(root.read("/root/.events/event-pools-change"), events);

  // Kept to show that a missing configuration does not overwrite the last good snapshot with
  // nothing.
  const std::string snapshot = root.read("/data/logs/pools");
  ASSERT_EQ(::unlink(root.path("/etc/config/pools").c_str()), 0);
  compare_pools();  // configuration gone: to Empty, and the snapshot stays
  events = root.read("/root/.events/event-pools-change");
  EXPECT_NE(events.find("change pool[2] url form 'stratum+tcp://b:3333' to 'Empty'"), std::string::npos);
  EXPECT_EQ(root.read("/data/logs/pools"), snapshot);
}

namespace {
// Counts the calls of the comparison callback. It is atomic because the callback runs in the
// listening thread while the test reads it.
std::atomic<int> g_modified{0};
}

// Appending keeps the inode, so the loop reports the change and goes on listening. Replacing the
// file takes the watched inode away, so the loop has to end with restart for its caller to set a
// new watch.
TEST(PoolListen, ModificationAndReplacement) {
  TempRoot root;
  root.activate();
  root.write("/etc/config/pools", pools_file(k_two));
  LogCapture log;
  g_modified = 0;
  // launch::async is needed: a deferred call would not start before get, and the wait for the
  // start line would time out.
  auto end = std::async(std::launch::async, [] { return listen_for_changes([] { ++g_modified; }); });
  // The file may be touched only after this line, or the change could fall into the start-up
  // comparison and the count of 1 below would not hold.
  ASSERT_TRUE(log.wait_for("Listening for events start.\n", 5s));
  EXPECT_EQ(g_modified.load(), 1);  // the comparison of the start
  {
    // The inner scope closes the stream, which flushes the new line to the file before the wait
    // begins.
    std::ofstream in_place(root.path("/etc/config/pools"), std::ios::app);
    in_place << "\toption pool3url 'c'\n";
  }
  ASSERT_TRUE(log.wait_for("file /etc/config/pools is modified", 5s)) << log.text();
  // At least 2, since one append may be reported as more than one event. The count is read as soon
  // as the line appears, so the callback has to run before the line is logged.
  EXPECT_GE(g_modified.load(), 2);
  EXPECT_TRUE(log.has(LOG_ERR, "file /etc/config/pools is modified"));
  // The configuration layer replaces the file: the watch on the old inode goes.
  ASSERT_EQ(uci_set_option_string("/etc/config/pools", "default", "pool1url", "stratum+tcp://z:1"), 0);
  // A timeout here fails the test but does not free it: the destructor of a future from std::async
  // still blocks until the loop returns.
  ASSERT_EQ(end.wait_for(5s), std::future_status::ready) << log.text();
  EXPECT_EQ(end.get(), listen_end::restart);
  EXPECT_TRUE(log.has(LOG_ERR, "file /etc/config/pools is ignore"));
  EXPECT_TRUE(log.has(LOG_ERR, "Listening for events stopped.\n"));
}

// With no file there is nothing to watch, and the result is fatal rather than restart. The call
// returns by itself, so it can run in the test's own thread.
TEST(PoolListen, MissingFileEndsTheThread) {
  TempRoot root;
  root.activate();
  LogCapture log;
  g_modified = 0;
  EXPECT_EQ(listen_for_changes([] { ++g_modified; }), listen_end::fatal);
  EXPECT_TRUE(log.has(LOG_ERR, "inotify_add_watch failed.\n"));
  EXPECT_EQ(g_modified.load(), 1);  // compared all the same
}

// Holds the loop to setting its watch before the first comparison. With the watch set afterwards
// it would sit on the new inode, and the replacement would go unseen until the next change.
TEST(PoolListen, ReplacementDuringTheComparisonIsNotMissed) {
  TempRoot root;
  root.activate();
  root.write("/etc/config/pools", pools_file(k_two));
  LogCapture log;
  g_modified = 0;
  // The file is replaced while the first comparison runs: listening must
  // restart, so the next comparison sees that change.
  auto end = std::async(std::launch::async, [] {
    return listen_for_changes([] {
      // The count before the increment is 0 in the first call alone, so the file is replaced once
      // and later comparisons leave it as it is.
      if (g_modified++ == 0) (void)uci_set_option_string("/etc/config/pools", "default", "pool1url", "new");
    });
  });
  ASSERT_EQ(end.wait_for(5s), std::future_status::ready) << log.text();
  EXPECT_EQ(end.get(), listen_end::restart);
  EXPECT_TRUE(log.has(LOG_ERR, "file /etc/config/pools is ignore"));
}

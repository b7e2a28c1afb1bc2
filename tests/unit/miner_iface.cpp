// The mining process interface: reply parsing, the keepalive switch, and the
// pool action reaching the API client as one argument.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "miner/cgminer.h"
#include "support/temp_root.h"

using namespace velkor;

TEST(MinerReply, SectionsAndItems) {
  // The doubled bar leaves an empty section and the text ends in a newline; neither may be
  // counted, hence two sections.
  auto r = miner::parse_reply("STATUS=S,When=1,Msg=Summary,Description=x||SUMMARY,MHS av=1.5,MHS 5s=2|\n");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][0].key, "STATUS");
  EXPECT_EQ(*miner::find(r[0], "Msg"), "Summary");
  EXPECT_EQ(*miner::find(r[1], "MHS 5s"), "2");
  // A missing key gives a null pointer, so callers must test the result before dereferencing it as
  // the lines above do.
  EXPECT_EQ(miner::find(r[1], "nope"), nullptr);
  EXPECT_TRUE(miner::reply_ok("STATUS=S,x"));
  EXPECT_FALSE(miner::reply_ok("STATUS=E,x"));
  EXPECT_TRUE(miner::parse_reply("").empty());
}

TEST(MinerKeepalive, ZeroMeansOffMissingMeansOn) {
  test::TempRoot root;
  root.activate();
  EXPECT_TRUE(miner::keepalive_enabled()) << "no file";
  root.write(miner::k_keepalive_path, "1\n");
  EXPECT_TRUE(miner::keepalive_enabled());
  EXPECT_TRUE(miner::set_keepalive(false));
  EXPECT_EQ(root.read(miner::k_keepalive_path).substr(0, 1), "0");
  EXPECT_FALSE(miner::keepalive_enabled());
}

TEST(MinerPoolAction, OneArgumentWithoutShell) {
  test::TempRoot root;
  root.activate();
  // This script takes the place of the API client and records its argument count and first
  // argument under the temporary root.
  root.write("/bin/cgminer-api", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$VELKOR_ROOT/args\"\n");
  ::chmod(root.path("/bin/cgminer-api").c_str(), 0755);
  // PATH is changed for the whole process, so the old value is kept and put back before the result
  // is checked.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (root.path("/bin") + ":" + old_path).c_str(), 1);
  EXPECT_EQ(miner::pool_action("add_pool", {"stratum+tcp://p:3333", "w;$(id)", "p'x"}), 0);
  ::setenv("PATH", old_path.c_str(), 1);
  // The leading 1 proves a single argument; $(id) and the quote arrive literally, so no shell has
  // expanded them.
  EXPECT_EQ(root.read("/args"), "1\nadd_pool|stratum+tcp://p:3333,w;$(id),p'x\n");
}

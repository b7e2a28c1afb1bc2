// farlinkd's permission levels against the real daemon: every level of the
// permissions file (and levels outside them) against all twenty command
// codes. Asked with a wrong password, a command the level allows reaches
// the password check (status 5) and one it forbids stops at the mask
// (status 6), so every mask bit shows without running any command; commands
// 0 and 4 skip both checks. A right password reaches the command itself.
#include <gtest/gtest.h>

#include <set>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"

using namespace velkor::test;

namespace {
std::string auth(const std::string& user, const std::string& pw) {
  return "127.0.0.1|farlink|" + user + "|" + pw;
}

uint16_t status_of(int port, uint32_t code, const std::string& a) {
  auto r = parse_reply(exchange_bytes(port, request_frame(code, a, "")));
  return r ? r->head.auth_len : 0xFFFF;
}

TEST(FarlinkdAccess, MasksOfEveryLevelAgainstEveryCommand) {
  FarlinkdRun run;
  ASSERT_TRUE(run.start()) << run.process().log();
  struct Level {
    const char* user;
    std::set<uint32_t> allowed;
  } levels[] = {
      {"user3", {0, 1, 4, 7, 19}},                             // level 0
      {"user1", {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 13, 19}},      // level 1
      {"user2", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 19}},  // level 2
      {"super", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"odd", {0, 4}},      // level 3: no valid level
      {"nolevel", {0, 4}},  // no level option
      {"nobody", {0, 4}},   // no account at all
  };
  for (const auto& l : levels) {
    for (uint32_t code = 0; code < 20; ++code) {
      SCOPED_TRACE(std::string(l.user) + " command " + std::to_string(code));
      uint16_t s = status_of(run.port(), code, auth(l.user, "wrong"));
      if (code == 0) EXPECT_EQ(s, 0);
      else if (code == 4) EXPECT_TRUE(s != 5 && s != 6 && s <= 7) << s;  // dispatched
      else EXPECT_EQ(s, l.allowed.count(code) ? 5 : 6);
    }
  }
}

TEST(FarlinkdAccess, TheRightPasswordReachesTheCommand) {
  FarlinkdRun run;
  ASSERT_TRUE(run.start()) << run.process().log();
  for (const auto& [user, pw] : {std::pair{"super", "superpw"}, {"user3", "user3pw"}}) {
    uint16_t s = status_of(run.port(), 19, auth(user, pw));
    EXPECT_TRUE(s != 5 && s != 6 && s <= 7) << user << ": " << s;
  }
  // The digest comparison is exact: the lowercase digest is not a password.
  EXPECT_EQ(status_of(run.port(), 19, auth("super", md5_upper_hex("superpw"))), 5);
}

}  // namespace

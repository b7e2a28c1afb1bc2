// farlinkd's start-up against the real program: its messages in order, the
// protocol key file (missing or malformed ends start-up with a clear
// message and status 1), a port that cannot be bound, and the settings that
// choose port and interface.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
TEST(FarlinkdStartup, LogsBannerAndListensOnTheConfiguredPort) {
  FarlinkdRun run;
  ASSERT_TRUE(run.start()) << run.process().log();
  // One snapshot of the log serves all three searches, so the offsets found in it can be compared
  // as an order in time.
  std::string log = run.process().log();
  size_t banner = log.find("farlinkd version 4.3 started (API version: 6).");
  size_t listen = log.find("Create socket and listen successfully.");
  size_t probe = log.find("failed to probe power");  // the root has no supply
  ASSERT_NE(banner, std::string::npos) << log;
  EXPECT_LT(banner, probe);
  EXPECT_LT(probe, listen);
  // The log line alone doesn't prove which port was bound; a reply with four data bytes, fetched
  // through run.port(), does.
  auto r = parse_reply(exchange_bytes(run.port(), request_frame(0, "127.0.0.1|a|b|c", "")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.data_len, 4);
}

TEST(FarlinkdStartup, MissingOrMalformedKeyFileEndsStartUp) {
  // Each malformed row breaks one thing: 32 digits where the other rows have 64, "zz" in place of
  // the first two digits, or a full 64-digit line followed by a second one.
  struct Case {
    const char* what;
    const char* content;  // nullptr: no key file
    const char* message;
  } cases[] = {
      {"missing", nullptr, "cannot read the protocol key file"},
      {"too short", "7acf5470a866182dc6a5d619d4d148de\n", "malformed protocol key file"},
      {"not hexadecimal", "zz" "cf5470a866182dc6a5d619d4d148de4396c955c632c18d17271b96cc82d2e0\n",
       "malformed protocol key file"},
      {"a second line",
       "7acf5470a866182dc6a5d619d4d148de4396c955c632c18d17271b96cc82d2e0\nxx\n",
       "malformed protocol key file"},
  };
  // A fresh FarlinkdRun per row keeps one row's key file out of the next. The file has to be
  // changed before start(), since the key is checked during start-up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FarlinkdRun run;
    if (c.content) run.root().write("/etc/farlinkd.key", c.content);
    else ::unlink(run.root().path("/etc/farlinkd.key").c_str());
    EXPECT_FALSE(run.start());
    EXPECT_EQ(run.process().wait(5s), 1);
    EXPECT_NE(run.process().log().find(c.message), std::string::npos) << run.process().log();
    // The message must also name the file, so that the log tells an operator where to look.
    EXPECT_NE(run.process().log().find("/etc/farlinkd.key"), std::string::npos);
  }
}

TEST(FarlinkdStartup, AKeyFileOthersCanReadIsReported) {
  FarlinkdRun run;
  ::chmod(run.root().path("/etc/farlinkd.key").c_str(), 0644);
  // Loose permissions bring a warning only: with mode 0644 the daemon must still start.
  ASSERT_TRUE(run.start()) << run.process().log();
  EXPECT_NE(run.process().log().find(
                "protocol key file /etc/farlinkd.key is readable by others (mode 644; want 0600)"),
            std::string::npos)
      << run.process().log();
}

TEST(FarlinkdStartup, PortInUseFailsToBind) {
  FarlinkdRun first;
  ASSERT_TRUE(first.start());
  // The second daemon shares the first one's root, and so its key file, and is given the port that
  // one already holds; this leaves the bind as the step that fails.
  ProcessOptions o;
  o.argv = {built_program("farlinkd")};
  o.env = {{"VELKOR_ROOT", first.root().dir()},
           {"VELKOR_FOREGROUND", "1"},
           {"VELKOR_IFACE", "lo"},
           {"VELKOR_FARLINK_PORT", std::to_string(first.port())}};
  Process second(o);
  EXPECT_EQ(second.wait(5s), 1);
  EXPECT_NE(second.log().find("Failed to bind."), std::string::npos) << second.log();
  // The failed second start must not disturb the daemon that owns the port.
  EXPECT_TRUE(first.running());
}

}  // namespace

// farlinkd under exhaustion: when accept runs out of descriptors the daemon
// logs, pauses and goes on accepting, and serves again once descriptors are
// free; it does not end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
TEST(FarlinkdLimits, OutOfDescriptorsInAcceptIsOutlived) {
  FarlinkdRun run;
  ASSERT_TRUE(run.start({"prlimit", "--nofile=16"})) << run.process().log();
  std::vector<int> held;
  for (int i = 0; i < 20; ++i) held.push_back(connect_loopback(run.port()));  // silent peers
  EXPECT_TRUE(run.process().wait_for_log("accept failed: Too many open files; going on", 5s))
      << run.process().log();
  EXPECT_TRUE(run.running());
  for (int s : held) ::close(s);
  auto frame = request_frame(0, "127.0.0.1|a|b|c");
  EXPECT_TRUE(eventually(
      [&] {
        auto r = parse_reply(exchange_bytes(run.port(), frame, 1s));
        return r && r->head.auth_len == 0 && r->data.size() == 4;
      },
      5s));
  EXPECT_TRUE(run.running());
}

}  // namespace

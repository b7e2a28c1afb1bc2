// No leaks over time in farlinkd, measured from /proc: ten thousand
// requests of the API version, status and configuration commands leave the
// daemon's descriptor and thread counts where they were and its resident
// memory flat (within a small allowance for allocator growth). The before
// and after figures are printed. About 80 s: labelled `long`.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"
#include "support/proc_stats.h"
#include "support/process.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
constexpr int REQUESTS = 10000;
constexpr int WARM_UP = 500;
constexpr int CLIENTS = 4;
constexpr long RSS_ALLOWANCE_KB = 1024;
const std::string AUTH = "127.0.0.1|x|super|superpw";

struct command_case {
  uint32_t code;
  const char* text;
};
// The API version, the status commands (without a mining process: its
// client and the report programs are missing, so every part is empty) and
// the configuration commands that write files or the UCI layer.
constexpr command_case COMMANDS[] = {
    {0, ""},
    {1, ""},
    {19, ""},
    {3, "IP::10.0.0.2::netmask::255.255.255.0::broadcastaddr::10.0.0.255::gateway::10.0.0.1::dns::"
        "10.0.0.1::enddns"},
    {12, "1"},
    {13, "2=on"},
    {14, "user3=0,user2=2"},
};

// `count` requests from CLIENTS threads; the number answered with status 0.
int hammer(int port, const std::vector<uint8_t>& frame, int count) {
  std::atomic<int> done{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < count / CLIENTS; ++i) {
        auto r = parse_reply(exchange_bytes(port, frame, 5s));
        if (r && r->head.auth_len == 0) done.fetch_add(1);
      }
    });
  for (auto& t : clients) t.join();
  return done.load();
}

}  // namespace

TEST(HardeningLeaksLong, FarlinkdCommandsLeaveDescriptorsAndMemoryFlat) {
  FarlinkdRun run;
  ASSERT_TRUE(run.start()) << run.process().log();
  const pid_t pid = run.process().pid();
  const long idle_threads = quiet_stats(pid).threads;  // the accept loop (and a sanitizer's)
  for (const auto& c : COMMANDS) {
    SCOPED_TRACE("command " + std::to_string(c.code));
    const auto frame = request_frame(c.code, AUTH, c.text);
    ASSERT_EQ(hammer(run.port(), frame, WARM_UP), WARM_UP);
    const proc_stats before = settled_stats(pid, idle_threads);
    EXPECT_EQ(hammer(run.port(), frame, REQUESTS), REQUESTS);
    const proc_stats after = settled_stats(pid, idle_threads);
    std::printf("leaks: command %u x %d: before %s, after %s\n", c.code, REQUESTS,
                describe(before).c_str(), describe(after).c_str());
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    if (k_rss_tells_leaks) {
      EXPECT_LE(after.rss_kb - before.rss_kb, RSS_ALLOWANCE_KB);
    }
  }
}


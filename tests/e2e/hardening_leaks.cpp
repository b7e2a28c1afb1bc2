// No leaks over time, measured from /proc: thousands of farlinkd requests
// of every status and configuration command that runs without the whole
// appliance, and a thousand RPC connections to a server of the library,
// leave the serving process's descriptor count where it was and its
// resident memory flat (within a small allowance for allocator growth).
// The before and after figures are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"
#include "support/proc_stats.h"
#include "support/process.h"
#include "velkor.h"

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
// The commands that need no mining process or report programs: the API
// version and the configuration commands that write files or the UCI layer.
constexpr command_case COMMANDS[] = {
    {0, ""},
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

// Settled figures: connection threads have ended.
proc_stats settled(pid_t pid, long threads) {
  proc_stats s;
  (void)eventually([&] { return (s = read_proc_stats(pid)).threads <= threads; }, 5s);
  return s;
}
}  // namespace

TEST(HardeningLeaks, FarlinkdCommandsLeaveDescriptorsAndMemoryFlat) {
  FarlinkdRun run;
  ASSERT_TRUE(run.start()) << run.process().log();
  const pid_t pid = run.process().pid();
  for (const auto& c : COMMANDS) {
    SCOPED_TRACE("command " + std::to_string(c.code));
    const auto frame = request_frame(c.code, AUTH, c.text);
    ASSERT_EQ(hammer(run.port(), frame, WARM_UP), WARM_UP);
    const proc_stats before = settled(pid, 1);
    EXPECT_EQ(hammer(run.port(), frame, REQUESTS), REQUESTS);
    const proc_stats after = settled(pid, 1);
    std::printf("leaks: command %u x %d: before %s, after %s\n", c.code, REQUESTS,
                describe(before).c_str(), describe(after).c_str());
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_LE(after.rss_kb - before.rss_kb, RSS_ALLOWANCE_KB);
  }
}

TEST(HardeningLeaks, RpcConnectionsLeaveDescriptorsAndMemoryFlat) {
  const int port = free_port();
  Process server({{built_program("rpc-example"), "serve", std::to_string(port)}});
  ASSERT_TRUE(server.wait_for_log("serving echo and sum", 5s)) << server.log();
  auto one_call = [&] {
    rpc_t* client = rpc_client_create("127.0.0.1", port);
    if (!client) return false;
    bool ok = false;
    if (rpc_connect(client) == 0) {
      const char* text = "{\"func\": \"echo\", \"args\": [\"a\", \"b\"]}";
      const int len = static_cast<int>(std::strlen(text));
      if (rpc_write_timeout(client, text, len, 3000) == len) {
        rpc_msg_t* reply = rpc_recv_msg_timeout(client, 3000);
        ok = reply && reply->status == 0 && reply->msg && std::string(reply->msg) == "a b";
        rpc_msg_free(reply);
      }
    }
    rpc_delete(client);
    return ok;
  };
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(one_call());
  const long idle_threads = 2;  // the main thread and the accept thread
  const proc_stats before = settled(server.pid(), idle_threads);
  int answered = 0;
  for (int i = 0; i < 1000; ++i) answered += one_call();
  EXPECT_EQ(answered, 1000);
  const proc_stats after = settled(server.pid(), idle_threads);
  std::printf("leaks: 1000 RPC connections: before %s, after %s\n", describe(before).c_str(),
              describe(after).c_str());
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_LE(after.rss_kb - before.rss_kb, RSS_ALLOWANCE_KB);
}

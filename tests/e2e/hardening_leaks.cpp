// No leaks over time in the RPC framework, measured from /proc: a thousand
// connections to a server of the library (rpc-example), each with one
// call, leave the server's descriptor and thread counts where they were and
// its resident memory flat (within a small allowance for allocator growth).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/proc_stats.h"
#include "support/process.h"
#include "velkor.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
constexpr long RSS_ALLOWANCE_KB = 1024;

}  // namespace

TEST(HardeningLeaks, RpcConnectionsLeaveDescriptorsAndMemoryFlat) {
  const int port = free_port();
  Process server({{built_program("rpc-example"), "serve", std::to_string(port)}});
  ASSERT_TRUE(server.wait_for_log("serving echo and sum", 5s)) << server.log();
  auto one_call = [&] {
    rpc_t* client = rpc_client_create("127.0.0.1", port);
    if (!client) return false;
    bool ok = false;
    rpc_fmsg_t req{};
    req.func = const_cast<char*>("echo");
    req.argc = 2;
    req.args[0] = const_cast<char*>("a");
    req.args[1] = const_cast<char*>("b");
    char* text = rpc_fmsg_to_str(&req);
    if (text && rpc_connect(client) >= 0) {
      const int len = static_cast<int>(std::strlen(text));
      if (rpc_write_timeout(client, text, len, 3000) == len) {
        rpc_msg_t* reply = rpc_recv_msg_timeout(client, 3000);
        ok = reply && reply->status == 0 && reply->msg && std::string(reply->msg) == "a b";
        rpc_msg_free(reply);
      }
    }
    std::free(text);
    rpc_delete(client);
    return ok;
  };
  // Idle: the main thread, the accept thread (and a sanitizer's own).
  const long idle_threads = quiet_stats(server.pid()).threads;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(one_call());
  const proc_stats before = settled_stats(server.pid(), idle_threads);
  int answered = 0;
  for (int i = 0; i < 1000; ++i) answered += one_call();
  EXPECT_EQ(answered, 1000);
  const proc_stats after = settled_stats(server.pid(), idle_threads);
  std::printf("leaks: 1000 RPC connections: before %s, after %s\n", describe(before).c_str(),
              describe(after).c_str());
  EXPECT_EQ(after.fds, before.fds);
  EXPECT_EQ(after.threads, before.threads);
  if (k_rss_tells_leaks) {
    EXPECT_LE(after.rss_kb - before.rss_kb, RSS_ALLOWANCE_KB);
  }
}

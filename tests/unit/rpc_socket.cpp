// The socket transport: connect, listen and timed accept, time budgets that
// bound whole calls, the line read, descriptors above 1024, writes to a peer
// that has gone, and the assertions on negative descriptors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/death.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "velkor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Real loopback sockets exercise the transport calls, and elapsed time is taken from a steady
// clock to show that calls keep to their budgets. A Pair sets up the listener, the client and the
// accepted server end in one thread, and closes them when it goes out of scope. Tests then talk
// across it, or use plain system calls to play a slow, silent or closed peer. A test that closes
// an end itself must set that member to -1.
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A connected pair over loopback: `client` from socket_client_connect
// (non-blocking), `server` from the timed accept (blocking).
struct Pair {
  int listener = -1, client = -1, server = -1, port = 0;
  char peer[RPC_ADDR_LEN] = "";
  // The kernel completes the connection through the listen backlog, so the client can connect
  // before accept is called and no second thread is needed. A failed step leaves a negative
  // descriptor, which the tests check.
  Pair() {
    for (int i = 0; i < 10 && listener < 0; ++i)  // another program may take a free port
      listener = socket_server_listen(port = velkor::test::free_port());
    client = socket_client_connect("127.0.0.1", port);
    // Skipped without a listener, as a negative descriptor would trip the callee's assertion.
    if (listener >= 0) server = socket_server_wait_connect_timeout(listener, peer, 2000);
  }
  ~Pair() {
    for (int fd : {listener, client, server})
      if (fd >= 0) ::close(fd);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
};

TEST(SocketTransport, ConnectListenAcceptAndTalk) {
  Pair p;
  ASSERT_GE(p.listener, 0);
  ASSERT_GE(p.client, 0);
  ASSERT_GE(p.server, 0);
  EXPECT_STREQ(p.peer, "127.0.0.1");
  EXPECT_NE(::fcntl(p.client, F_GETFL) & O_NONBLOCK, 0) << "connected socket is non-blocking";
  EXPECT_EQ(::fcntl(p.server, F_GETFL) & O_NONBLOCK, 0) << "accepted socket keeps blocking mode";
  EXPECT_NE(::fcntl(p.listener, F_GETFL) & O_NONBLOCK, 0);

  EXPECT_EQ(socket_write_timeout(p.client, "hello\n", 6, 1000), 6);
  // The zeroed rest of the buffer ends the string, as exactly 6 bytes are read and no terminator
  // is sent.
  char buf[16] = "";
  EXPECT_EQ(socket_read_timeout(p.server, buf, 6, 1000), 6);
  EXPECT_STREQ(buf, "hello\n");
  EXPECT_EQ(socket_close(p.client), 0);
  // Keeps the destructor from closing this number again, when it may already belong to another
  // descriptor.
  p.client = -1;
}

TEST(SocketTransport, SizeZeroReturnsAtOnce) {
  Pair p;
  ASSERT_GE(p.server, 0);
  char buf[4];
  // Nothing is sent to this end, so a read that waited would use up its 10 s budget.
  auto t0 = Clock::now();
  EXPECT_EQ(socket_read_timeout(p.server, buf, 0, 10000), 0);
  EXPECT_EQ(socket_write_timeout(p.server, buf, 0, 10000), 0);
  EXPECT_LT(seconds_since(t0), 1.0);
}

TEST(SocketTransport, AcceptTimesOutAndRefusedConnectAndBoundPortFail) {
  velkor::test::LogCapture log;
  int port = velkor::test::free_port();
  int lfd = socket_server_listen(port);
  ASSERT_GE(lfd, 0);
  char addr[RPC_ADDR_LEN] = "";
  EXPECT_EQ(socket_server_wait_connect_timeout(lfd, addr, 100), OP_TIMEOUT);
  EXPECT_TRUE(log.contains("socket_wait: select timeout"));

  // The port is taken: a second listener fails at bind.
  EXPECT_EQ(socket_server_listen(port), -1);
  EXPECT_TRUE(log.contains("socket_server_listen: Failed to bind port"));
  ::close(lfd);

  int closed = velkor::test::free_port();
  EXPECT_EQ(socket_client_connect("127.0.0.1", closed), -1);
  EXPECT_TRUE(log.contains("socket_client_connect: Failed to connect 127.0.0.1:" +
                           std::to_string(closed)));
  EXPECT_EQ(socket_client_connect("not-an-address", closed), -1);
}

// The time budget covers the whole call: a peer that trickles a byte every
// 200 ms for 6 s cannot stretch a 1500 ms call, however many partial reads or
// writes it makes.
TEST(SocketTransport, TimeoutBoundsTheWholeCall) {
  struct Case {
    const char* name;
    std::function<int(const Pair&)> call;
  };
  std::vector<Case> cases = {
      {"read", [](const Pair& p) {
         char buf[100];
         return socket_read_timeout(p.client, buf, sizeof buf, 1500);
       }},
      {"readline", [](const Pair& p) {
         char buf[100] = "";
         return socket_readline_timeout(p.client, buf, sizeof buf - 1, 1500);
       }},
  };
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and needs no lock.
  std::vector<int> results(cases.size());
  std::vector<double> took(cases.size());
  std::vector<std::unique_ptr<Pair>> pairs;
  for (size_t i = 0; i < cases.size(); ++i) {
    pairs.push_back(std::make_unique<Pair>());
    // Asserted before any thread exists: a fatal failure returns from the test, and destroying a
    // joinable std::thread ends the process.
    ASSERT_GE(pairs.back()->server, 0);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int n = 0; n < 30 && !stop; ++n) {
      for (auto& p : pairs) (void)!::write(p->server, "x", 1);
      std::this_thread::sleep_for(200ms);
    }
  });
  for (size_t i = 0; i < cases.size(); ++i)
    threads.emplace_back([&, i] {
      auto t0 = Clock::now();
      results[i] = cases[i].call(*pairs[i]);
      took[i] = seconds_since(t0);
    });
  for (auto& t : threads) t.join();
  stop = true;
  trickle.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_GE(took[i], 1.45) << cases[i].name;
    EXPECT_LT(took[i], 2.5) << cases[i].name;
    // One byte every 200 ms gives about 8 in 1500 ms. A budget that restarted with each byte would
    // last through the whole trickle and return about 30.
    EXPECT_GT(results[i], 1) << cases[i].name << ": the bytes read so far";
    EXPECT_LT(results[i], 20) << cases[i].name;
  }
}

TEST(SocketTransport, WriteTimeoutReturnsWhatWasWritten) {
  Pair p;
  ASSERT_GE(p.server, 0);
  // Nobody reads: the socket buffers fill, the rest waits for the budget.
  std::vector<char> big(64 << 20, 'a');
  auto t0 = Clock::now();
  // When the budget runs out with bytes unsent, the result is the partial count and not an error.
  int n = socket_write_timeout(p.client, big.data(), static_cast<int>(big.size()), 300);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int>(big.size()));
  EXPECT_LT(seconds_since(t0), 1.5);
}

TEST(SocketTransport, LineRead) {
  velkor::test::LogCapture log;
  struct Case {
    const char* name;
    std::string send;
    bool close_after;
    int size;
    int want;  // result of the line read
    std::string text;
    const char* logged;
  };
  // A newline inside the data does not end the read: the first row returns all 15 bytes, past the
  // newline at byte 2. Without a final newline the call waits out its 200 ms and returns what it
  // has, unless the buffer fills first. A peer that closes before sending gives -1.
  const Case cases[] = {
      {"several lines in one packet", "{\n   \"a\": 1\n}{\n", false, 4095, 15,
       "{\n   \"a\": 1\n}{\n", nullptr},
      {"10 bytes without newline", "0123456789", false, 4095, 10, "0123456789",
       "socket_wait: select timeout"},
      {"buffer full without newline", "0123456789", false, 4, 4, "0123", nullptr},
      {"peer closes", "", true, 4095, -1, "", "socket_readline_timeout: read error, 0"},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_GE(p.server, 0);
    log.clear();
    if (!c.send.empty()) {
      ASSERT_EQ(::write(p.server, c.send.data(), c.send.size()),
                static_cast<ssize_t>(c.send.size()));
    }
    if (c.close_after) {
      ::close(p.server);
      p.server = -1;
    }
    std::this_thread::sleep_for(20ms);  // one packet, already there
    // One byte more than the largest size passed, so a zero remains to end the string.
    std::vector<char> buf(4096, '\0');
    EXPECT_EQ(socket_readline_timeout(p.client, buf.data(), c.size, 200), c.want) << c.name;
    EXPECT_EQ(std::string(buf.data()), c.text) << c.name;
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.text();
    }
  }
}

// An fd_set commonly holds only descriptors 0 to 1023, so waiting must also work beyond that. dup2
// gives the sockets the numbers 1500 to 1502.
TEST(SocketTransport, DescriptorsAbove1024) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < 1600) GTEST_SKIP() << "descriptor limit too low";
  rlimit raised = lim;
  // The soft limit must be above 1502 for dup2 to succeed; max keeps a higher limit from being
  // lowered.
  raised.rlim_cur = std::max<rlim_t>(lim.rlim_cur, 1600);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  int port = velkor::test::free_port();
  int lfd = ::dup2(socket_server_listen(port), 1500);
  int cfd = ::dup2(socket_client_connect("127.0.0.1", port), 1501);
  ASSERT_EQ(lfd, 1500);
  ASSERT_EQ(cfd, 1501);
  char addr[RPC_ADDR_LEN];
  int sfd = socket_server_wait_connect_timeout(lfd, addr, 1000);
  ASSERT_GE(sfd, 0);
  int high = ::dup2(sfd, 1502);
  EXPECT_EQ(socket_write_timeout(cfd, "line\n", 5, 1000), 5);
  char buf[16] = "";
  EXPECT_EQ(socket_readline_timeout(high, buf, sizeof buf - 1, 1000), 5);
  EXPECT_STREQ(buf, "line\n");
  for (int fd : {lfd, cfd, sfd, high}) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

TEST(SocketTransport, WriteToAPeerThatHasGoneIsAnErrorNotADeath) {
  // By default SIGPIPE ends the process, so the test survives only if the write call keeps the
  // signal from striking.
  signal(SIGPIPE, SIG_DFL);
  velkor::test::LogCapture log;
  Pair p;
  ASSERT_GE(p.server, 0);
  ::close(p.server);
  p.server = -1;
  int r = 0;
  // The first write after the close can succeed, because the peer's reset comes only in answer to
  // it. The pause lets the reset arrive, so that a later write fails.
  for (int i = 0; i < 100 && r >= 0; ++i) {
    r = socket_write_timeout(p.client, "request\n", 8, 1000);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(log.contains("socket_write_timeout: write error, -1"));
}

TEST(SocketTransportDeathTest, NegativeDescriptorIsAProgrammingError) {
  // This style runs each death test in a freshly started copy of the test program, instead of
  // going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char buf[8];
  const std::function<void()> calls[] = {
      [&] { socket_write_timeout(-1, buf, 1, 10); },
      [&] { socket_read_timeout(-1, buf, 1, 10); },
      [&] { socket_readline_timeout(-1, buf, 1, 10); },
      [&] { socket_server_wait_connect_timeout(-1, buf, 10); },
      [&] { socket_close(-1); },
  };
  for (const auto& call : calls) {
    // The pattern matches the text of the failed condition, so a death for another reason does not
    // pass.
    EXPECT_DEATH(velkor::test::quiet_death(call), "\\(fd >= 0\\)");
  }
}

}  // namespace

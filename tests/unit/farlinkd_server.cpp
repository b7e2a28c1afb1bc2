// farlinkd's connection procedure and accept loop in-process, where time
// limits can be short: the overall frame deadline (also against a peer that
// trickles bytes), the cap on connection threads, and which accept errors
// the loop outlives.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "remote/connection.h"
#include "remote/server.h"
#include "support/farlink_wire.h"
#include "velkor.h"

using namespace velkor;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {
// The expanded key is static, so it is computed on the first call and outlives each context built
// from it. Contexts from here differ only in their frame deadline.
farlinkd::server_context test_context(std::chrono::milliseconds deadline) {
  make_crc_table();
  static farlink::schedule w = farlink::expand_key(test::default_farlink_key());
  farlinkd::server_context ctx;
  ctx.key = w;
  ctx.iface = "lo";
  ctx.frame_deadline = deadline;
  return ctx;
}

std::vector<uint8_t> version_frame() { return test::request_frame(0, "127.0.0.1|a|b|c"); }

// Each peer leaves its frame unfinished in a different way, and each must be dropped without a
// reply about 300 ms after the connection starts.
TEST(FarlinkdConnection, FrameDeadlineDropsSilentAndTricklingPeers) {
  auto ctx = test_context(300ms);
  auto f = version_frame();
  struct Case {
    const char* what;
    size_t first;      // bytes sent at once
    bool trickle;      // then one byte every 50 ms
  } cases[] = {{"nothing sent", 0, false},
               {"header only", 16, false},
               {"header, then a byte at a time", 16, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto start = clock_type::now();
    std::thread server([&] { farlinkd::serve_connection(sv[0], ctx); });
    if (c.first) {
      ASSERT_EQ(::send(sv[1], f.data(), c.first, 0), static_cast<ssize_t>(c.first));
    }
    std::thread trickler([&] {
      // The condition i + 1 < f.size() holds back the last byte, so the frame never completes
      // however long the loop runs. At 50 ms a byte, a 300 ms timer restarted by each byte would
      // not expire while bytes keep coming; only a limit on the whole frame ends this case in
      // time.
      for (size_t i = c.first; c.trickle && i + 1 < f.size() && clock_type::now() - start < 2s; ++i) {
        std::this_thread::sleep_for(50ms);
        // The server may have closed its end by now. MSG_NOSIGNAL turns the resulting SIGPIPE,
        // which would kill the test process, into a failed send that ends the loop.
        if (::send(sv[1], f.data() + i, 1, MSG_NOSIGNAL) != 1) break;
      }
    });
    // Reading comes before the joins because the time measured is the time until the server closes
    // the connection.
    auto got = test::read_until_close(sv[1], 3s);
    auto took = clock_type::now() - start;
    server.join();
    trickler.join();
    ::close(sv[1]);
    EXPECT_TRUE(got.empty()) << "no reply to a frame that missed its deadline";
    // At least 250 ms shows that the server waited instead of dropping the peer at once. The upper
    // bound lies below both the trickler's 2 s and the reader's 3 s, so neither of those limits
    // can pass for the server's deadline.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1500ms);
  }
}

TEST(FarlinkdConnection, AFrameInPiecesWithinTheDeadlineIsServed) {
  auto ctx = test_context(2000ms);
  auto f = test::request_frame(0, "127.0.0.1|a|b|c", std::string(40, 't'));
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread server([&] { farlinkd::serve_connection(sv[0], ctx); });
  ASSERT_EQ(::send(sv[1], f.data(), 16, 0), 16);
  // After the 16 bytes of header the rest goes out 7 bytes at a time, the last piece cut by
  // std::min to what is left. The pauses make it likely that the server needs several reads for
  // one frame.
  for (size_t at = 16; at < f.size(); at += 7) {
    (void)!::send(sv[1], f.data() + at, std::min<size_t>(7, f.size() - at), MSG_NOSIGNAL);
    std::this_thread::sleep_for(5ms);
  }
  auto r = test::parse_reply(test::read_until_close(sv[1], 3s));
  server.join();
  ::close(sv[1]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.auth_len, 0);
  EXPECT_EQ(r->data.size(), 4u);
}

class AcceptLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the kernel pick a free port, which comes back in port_, so parallel test runs do
    // not collide.
    listener_ = test::listen_loopback(0, farlinkd::LISTEN_BACKLOG, &port_);
    ASSERT_GE(listener_, 0);
  }
  void run(const farlinkd::server_context& ctx, unsigned cap) {
    // The capture by value copies ctx, because callers pass a temporary that is gone once run()
    // returns. The thread writes result_, so a test may read it only after joining loop_.
    loop_ = std::thread([=, this] { result_ = farlinkd::accept_loop(listener_, ctx, cap); });
  }
  // The order matters: shutdown wakes the blocked accept, the join waits for the loop to leave,
  // and only then is the descriptor closed, so its number cannot be reused while the loop still
  // accepts on it.
  void TearDown() override {
    ::shutdown(listener_, SHUT_RDWR);  // accept fails with EINVAL: the loop returns
    // A test may have joined the loop itself; a second join on the same thread would throw.
    if (loop_.joinable()) loop_.join();
    ::close(listener_);
    std::this_thread::sleep_for(50ms);  // let connection threads finish
  }
  int listener_ = -1, port_ = 0, result_ = 0;
  std::thread loop_;
};

// With a cap of 2, the two silent connections hold both threads until their 400 ms deadline. The
// third request starts 50 ms later and so waits about 350 ms, which the 250 ms lower bound checks
// with some slack.
TEST_F(AcceptLoop, ConnectionsBeyondTheCapWaitForAFreeThread) {
  run(test_context(400ms), 2);
  int a = test::connect_loopback(port_), b = test::connect_loopback(port_);
  std::this_thread::sleep_for(50ms);  // both taken, both silent
  auto start = clock_type::now();
  auto r = test::parse_reply(test::exchange_bytes(port_, version_frame(), 3s));
  auto took = clock_type::now() - start;
  ASSERT_TRUE(r) << "served once a silent connection hit its deadline";
  EXPECT_EQ(r->data.size(), 4u);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  ::close(a);
  ::close(b);
}

TEST_F(AcceptLoop, EndsOnlyWhenTheListeningSocketFails) {
  run(test_context(400ms), 4);
  auto r = test::parse_reply(test::exchange_bytes(port_, version_frame()));
  ASSERT_TRUE(r);
  ::shutdown(listener_, SHUT_RDWR);
  // Joining first makes the loop's write of result_ visible here, and TearDown then finds nothing
  // left to join.
  loop_.join();
  EXPECT_EQ(result_, EINVAL);
  // These errors concern one connection, the network or a passing shortage, so a later accept can
  // succeed. Those in the second list mean the socket or the call itself is unusable, and
  // repeating the call would fail again.
  for (int err : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, EPROTO, EINTR, ENETDOWN,
                  EHOSTUNREACH, EAGAIN, EPERM})
    EXPECT_TRUE(farlinkd::accept_error_is_transient(err)) << err;
  for (int err : {EBADF, ENOTSOCK, EINVAL, EFAULT})
    EXPECT_FALSE(farlinkd::accept_error_is_transient(err)) << err;
}

}  // namespace

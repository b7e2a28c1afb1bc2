// farlinkd's request framing against the real daemon: command 0's reply
// bytes, every refusal before dispatch (each followed by a request that is
// still served), exact frame lengths, concurrent and stalled clients, and
// peers that go away. Frames are built by the independent reference in
// tests/support (OpenSSL EVP, a CRC loop of its own).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
std::string auth(const std::string& user, const std::string& pw,
                 const std::string& target = "127.0.0.1") {
  return target + "|farlink|" + user + "|" + pw;
}

// Cuts a frame down to its first cipher block, which is the header. A case built this way gets an
// answer only if the daemon refuses on the header alone, without waiting for the rest.
std::vector<uint8_t> first_block(std::vector<uint8_t> f) {
  f.resize(16);
  return f;
}

// All tests of the suite share one daemon, started once, because most of them ask whether it
// survives what was sent. A test must therefore leave it serving, or the later ones fail too.
class Framing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new FarlinkdRun();
    ASSERT_TRUE(run_->start()) << run_->process().log();
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  // Sends the bytes on a connection of its own and parses what comes back. The result is empty if
  // no reply can be parsed, so callers check it before reading the header.
  static std::optional<wire_reply> ask(const std::vector<uint8_t>& bytes,
                                       std::chrono::milliseconds timeout = 5s) {
    return parse_reply(exchange_bytes(run_->port(), bytes, timeout));
  }
  // Command 0 needs neither a known account nor a right password, so a failure here points at the
  // daemon and not at the login. The process is checked as well as the reply.
  static void expect_still_served() {
    auto r = ask(request_frame(0, auth("anyone", "x"), ""));
    ASSERT_TRUE(r) << "the daemon no longer answers";
    EXPECT_EQ(r->head.auth_len, 0);
    EXPECT_TRUE(run_->running());
  }
  static FarlinkdRun* run_;
};
FarlinkdRun* Framing::run_ = nullptr;

TEST_F(Framing, ApiVersionIsSixWhateverUserAndPassword) {
  // The last text is the bare target without any separator; even then the missing fields must not
  // matter.
  for (const auto& a : {auth("super", "wrong"), auth("", ""), std::string("127.0.0.1")}) {
    auto frame = request_frame(0, a, "");
    auto raw = exchange_bytes(run_->port(), frame);
    // 16 bytes of header and 4 of data, sent without fill.
    ASSERT_EQ(raw.size(), 20u) << a;
    auto r = parse_reply(raw);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.magic, 0x7F7F5A5Au);
    EXPECT_EQ(r->head.command, 0u);
    // In a reply, the field that holds the auth length of a request carries the status.
    EXPECT_EQ(r->head.auth_len, 0) << "status";
    EXPECT_EQ(r->head.data_len, 4);
    EXPECT_EQ(r->head.crc, jamcrc(a)) << "the request's CRC comes back";
    // The version is a 32-bit number with its low byte first. The explicit length 4 is needed
    // because the string would otherwise end at the first zero byte.
    EXPECT_EQ(r->data, std::string("\x06\x00\x00\x00", 4));
  }
}

TEST_F(Framing, RefusalsBeforeDispatch) {
  std::string good = auth("super", "superpw");
  wire_header bad_magic{0x12345678, 0, static_cast<uint16_t>(good.size()), 0, jamcrc(good)};
  // The CRC matches the five data bytes, so the auth length of 0 is the only thing left to refuse.
  wire_header no_auth{0x7F7F5A5A, 0, 0, 5, jamcrc("hello")};
  // One flipped bit in the CRC, with everything else as in a good request.
  wire_header bad_crc{0x7F7F5A5A, 0, static_cast<uint16_t>(good.size()), 0, jamcrc(good) ^ 1};
  // 4000 + 100 = 4100 bytes are announced for a valid command. Only the header is sent, so the
  // refusal has to come from the lengths themselves.
  wire_header oversized{0x7F7F5A5A, 19, 4000, 100, 0};
  // The statuses show the order of the checks: 2 for the frame and its fields, then 6 for the
  // level, then 5 for the password. Level 1 asking for command 2 with a wrong password gets 6,
  // while level 2 gets 5.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t status;
  } cases[] = {
      {"wrong magic", encrypted_frame(bad_magic, good), 2},
      {"command 20, only its first 16 bytes sent", first_block(request_frame(20, good, "abc")), 2},
      {"auth length 0 with a right CRC", encrypted_frame(no_auth, "hello"), 2},
      {"CRC mismatch", encrypted_frame(bad_crc, good), 2},
      {"foreign target address", request_frame(19, auth("super", "superpw", "127.0.0.2")), 2},
      {"target address field too wide", request_frame(0, std::string(32, '1') + "|x|super|p"), 2},
      {"user field too wide", request_frame(19, auth(std::string(64, 'u'), "pw")), 2},
      {"password field too wide", request_frame(19, auth("super", std::string(64, 'p'))), 2},
      {"lengths beyond the buffers", first_block(encrypted_frame(oversized, "")), 2},
      {"empty second field shifts user and password", request_frame(19, "127.0.0.1||super|superpw"), 6},
      {"level 3", request_frame(19, auth("odd", "oddpw")), 6},
      {"no level option", request_frame(19, auth("nolevel", "nolevelpw")), 6},
      {"level 1 asking for command 2", request_frame(2, auth("user1", "wrong")), 6},
      {"level 2 asking for command 2, wrong password", request_frame(2, auth("user2", "wrong")), 5},
      {"wrong password", request_frame(19, auth("super", "superpw2")), 5},
      {"password of another account", request_frame(19, auth("super", "user1pw")), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto raw = exchange_bytes(run_->port(), c.bytes);
    // Stopping here on a wrong size also protects the lines below, which read the parsed reply
    // without testing it.
    ASSERT_EQ(raw.size(), 16u) << "a refusal is the header alone";
    auto r = parse_reply(raw);
    EXPECT_EQ(r->head.auth_len, c.status);
    EXPECT_EQ(r->head.data_len, 0);
    expect_still_served();
  }
  auto r = ask(encrypted_frame(bad_magic, good));
  EXPECT_EQ(r->head.magic, 0x12345678u) << "the answer carries the header as decrypted";
}

TEST_F(Framing, FrameLengthsAreReadExactly) {
  // The client keeps its side open: a daemon that waited for more bytes
  // than the frame has would never answer.
  std::string a = "127.0.0.1|x|y|z";  // 15 bytes
  // Frames are filled up to a multiple of 16. With 15 bytes of auth, 1 byte of text gives 16 + 15
  // + 1 = 32 and 17 give 48, both without fill; 16 give 47, filled to 48. The one-byte auth "1"
  // gives 17, filled to 32, and status 2 because it is not the daemon's address.
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    size_t len;
    uint16_t status;
  } cases[] = {
      {"16 + A + B = 32, no fill", request_frame(0, a, "t"), 32, 0},
      {"16 + A + B = 48, no fill", request_frame(0, a, std::string(17, 't')), 48, 0},
      {"A + B = 1", request_frame(0, "1", ""), 32, 2},
      {"one byte of fill", request_frame(0, a, std::string(16, 't')), 48, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Checks the frame builder first, so that a wrong length is not blamed on the daemon.
    ASSERT_EQ(c.frame.size(), c.len);
    auto r = ask(c.frame, 3s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.auth_len, c.status);
  }
}

TEST_F(Framing, TwoClientsAtOnceAreServedIndependently) {
  auto f1 = request_frame(0, auth("a", "b"), "first");
  auto f2 = request_frame(19, auth("super", "wrong"), "");
  int s1 = connect_loopback(run_->port()), s2 = connect_loopback(run_->port());
  ASSERT_GE(s1, 0);
  ASSERT_GE(s2, 0);
  // The first client stops after its header and stays open while the second is served completely.
  // A daemon that handled one connection after the other would not answer the second in time.
  ASSERT_EQ(::send(s1, f1.data(), 16, 0), 16);
  ASSERT_EQ(::send(s2, f2.data(), 16, 0), 16);
  ASSERT_EQ(::send(s2, f2.data() + 16, f2.size() - 16, 0), static_cast<ssize_t>(f2.size() - 16));
  auto r2 = parse_reply(read_until_close(s2, 3s));
  ASSERT_EQ(::send(s1, f1.data() + 16, f1.size() - 16, 0), static_cast<ssize_t>(f1.size() - 16));
  auto r1 = parse_reply(read_until_close(s1, 3s));
  ::close(s1);
  ::close(s2);
  // The replies are checked only after both sockets are closed, so a failure here leaves no
  // connection open.
  ASSERT_TRUE(r1);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r1->head.auth_len, 0);
  EXPECT_EQ(r1->data.size(), 4u);
  EXPECT_EQ(r2->head.auth_len, 5);
}

TEST_F(Framing, StalledClientsHoldOnlyTheirOwnThreads) {
  auto f = request_frame(19, auth("super", "superpw"), "");
  std::vector<int> stalled;
  for (int i = 0; i < 8; ++i) {
    int s = connect_loopback(run_->port());
    ASSERT_GE(s, 0);
    ASSERT_EQ(::send(s, f.data(), 16, 0), 16);  // the header promises more
    stalled.push_back(s);
  }
  auto start = std::chrono::steady_clock::now();
  expect_still_served();
  // This is well below the five seconds that the request itself may take, so a daemon held up by
  // the eight open clients is noticed even if it answers in the end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (int s : stalled) ::close(s);
}

TEST_F(Framing, PeersThatGoAwayDoNotHarmTheDaemon) {
  // 16 + 21 + 100 = 137 bytes, filled to 144. The 40 bytes sent in every other round thus hold the
  // header and only part of the body.
  auto f = request_frame(0, auth("a", "b"), std::string(100, 'x'));
  for (int i = 0; i < 30; ++i) {
    int s = connect_loopback(run_->port());
    ASSERT_GE(s, 0);
    // Alternately: gone before the reply is written, and gone mid-frame.
    size_t n = i % 2 ? f.size() : 40;
    ASSERT_EQ(::send(s, f.data(), n, 0), static_cast<ssize_t>(n));
    // With a linger time of zero, close resets the connection. A reply written after that fails,
    // and the SIGPIPE this can raise ends a process that does not handle or block it.
    linger l{1, 0};  // reset, not an orderly close
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(s);
  }
  int silent = connect_loopback(run_->port());  // connects, sends nothing, closes
  ::close(silent);
  expect_still_served();
}

TEST_F(Framing, AFirstReceiveShorterThanABlockCountsAsItCame) {
  // What arrived in the first receive is decrypted with zero bytes in place
  // of the rest, which garbles the header: the frame is refused.
  auto f = request_frame(0, auth("a", "b"), "");
  int s = connect_loopback(run_->port());
  ASSERT_EQ(::send(s, f.data(), 8, 0), 8);
  // The pause keeps the two parts from arriving in one receive. By the time the rest is sent the
  // daemon may have closed its side, so that send ignores its result and suppresses SIGPIPE.
  std::this_thread::sleep_for(200ms);
  (void)!::send(s, f.data() + 8, f.size() - 8, MSG_NOSIGNAL);
  auto r = parse_reply(read_until_close(s, 3s));
  ::close(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.auth_len, 2);
  expect_still_served();
}

}  // namespace

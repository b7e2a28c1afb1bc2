// farlink, the management client: the frames it builds are checked by a
// stand-in server that decrypts them with OpenSSL's EVP and a CRC loop of
// its own; the command texts of its subcommands; the upgrade transfer; how
// it prints replies and what it exits with; and a run against the real
// daemon.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
// What the stand-in received.
struct seen {
  std::vector<uint8_t> plain;  // the decrypted frame
  wire_header head;
  std::string payload;
  std::string trailer;  // the upgrade transfer after the frame
};

// Listens on `port`, takes one connection, decrypts its frame, answers
// `reply` and closes.
class StandIn {
 public:
  StandIn(int port, std::vector<uint8_t> reply) : reply_(std::move(reply)) {
    // Listening starts before the thread does, so a client launched right after the constructor
    // can connect even if accept has not been reached yet.
    fd_ = listen_loopback(port, 4);
    bound_ = fd_ >= 0;
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a thread still waiting in accept when no client came. The join precedes the
  // close, so the descriptor is not closed while serve uses it.
  ~StandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  // Waits until the connection has been served, so a test calls it after running the client. The
  // join also makes seen_ readable without a lock.
  seen got() {
    thread_.join();
    // An empty thread takes the place of the joined one, so that the join in the destructor, or in
    // a second got(), stays valid.
    thread_ = std::thread([] {});
    return seen_;
  }

 private:
  // n is the size that into should reach, not the number of bytes to add. Returns false if the
  // peer closes or fails before that.
  static bool read_n(int s, std::vector<uint8_t>& into, size_t n) {
    while (into.size() < n) {
      uint8_t buf[4096];
      // Never asks for more than is missing, so bytes of the upgrade transfer stay in the socket
      // for the later read.
      ssize_t r = ::recv(s, buf, std::min(sizeof buf, n - into.size()), 0);
      if (r <= 0) return false;
      into.insert(into.end(), buf, buf + r);
    }
    return true;
  }
  void serve() {
    int s = ::accept(fd_, nullptr, nullptr);
    if (s < 0) return;
    std::vector<uint8_t> in;
    const auto key = default_farlink_key();
    // The header fills the first AES block, and ECB decrypts each block by itself, so the lengths
    // can be read before the rest has arrived.
    if (read_n(s, in, 16)) {
      auto head = parse_header(aes256_ecb(key, in, false).data());
      // Rounds header, login text and data up to whole 16-byte blocks: with 30 bytes of login and
      // no data, 61 / 16 * 16 gives 48.
      size_t len = (16u + head.auth_len + head.data_len + 15) / 16 * 16;
      if (read_n(s, in, len)) {
        seen_.plain = aes256_ecb(key, in, false);
        seen_.head = head;
        // Cut by the header's lengths, which leaves out the fill at the end of the last block.
        seen_.payload.assign(seen_.plain.begin() + 16,
                             seen_.plain.begin() + 16 + head.auth_len + head.data_len);
        std::vector<uint8_t> tr;
        // Only command 7, the upgrade, sends something after its frame: four length bytes and the
        // package, both unencrypted.
        if (head.command == 7 && read_n(s, tr, 4)) {
          // Little-endian: 0f 00 00 00 is 15. The top byte is widened first, because shifting it
          // as an int could reach the sign bit.
          uint32_t n = tr[0] | tr[1] << 8 | tr[2] << 16 | uint32_t{tr[3]} << 24;
          read_n(s, tr, 4 + n);
          seen_.trailer.assign(tr.begin(), tr.end());
        }
      }
    }
    (void)!::send(s, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(s);
  }

  int fd_;
  bool bound_ = false;
  std::vector<uint8_t> reply_;
  seen seen_;
  std::thread thread_;
};

// A reply is sent unencrypted: the 16-byte header, then the data. Its third field carries the
// status, and the checksum field is 0.
std::vector<uint8_t> reply_bytes(uint32_t code, uint16_t status, const std::string& data) {
  wire_header h{0x7F7F5A5A, code, status, static_cast<uint16_t>(data.size()), 0};
  auto f = plain_frame(h, "");
  // Keeps the header alone, whatever else plain_frame appends; the data then follows without
  // padding.
  f.resize(16);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST(Farlink, BuildsTheFrameAsTheManagementToolDoes) {
  FarlinkdRun run;  // its root holds the key file farlink reads
  // The version travels as a four-byte little-endian number. The explicit length keeps the zero
  // bytes in the string.
  StandIn server(run.port(), reply_bytes(0, 0, std::string("\x06\0\0\0", 4)));
  ASSERT_TRUE(server.bound());
  auto out = run.farlink({"-u", "user1", "-P", "secret", "version"});
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("API version 6"), std::string::npos) << out.output;
  seen s = server.got();
  const std::string auth = "127.0.0.1|farlink|user1|secret";
  // The login text has 30 characters, so the frame is 48 bytes long and its last two are fill.
  ASSERT_EQ(s.plain.size(), (16 + auth.size() + 15) / 16 * 16);
  // The magic 0x7F7F5A5A in little-endian byte order.
  EXPECT_EQ(std::vector<uint8_t>(s.plain.begin(), s.plain.begin() + 4),
            (std::vector<uint8_t>{0x5A, 0x5A, 0x7F, 0x7F}));
  EXPECT_EQ(s.head.command, 0u);
  EXPECT_EQ(s.head.auth_len, auth.size());
  EXPECT_EQ(s.head.data_len, 0);
  // The checksum covers the login text as it stands before encryption, without header or fill.
  EXPECT_EQ(s.head.crc, jamcrc(auth));
  EXPECT_EQ(s.payload, auth);
  for (size_t i = 16 + auth.size(); i < s.plain.size(); ++i) EXPECT_EQ(s.plain[i], 0) << "fill";
}

TEST(Farlink, CommandTextsOfTheSubcommands) {
  // Each row holds the arguments, the command code and the text expected after the login. An empty
  // pool is left out of the text, as pool 2 is here, and passwd puts the lengths first: 5,3,4 for
  // user1, old and new1.
  struct Case {
    std::vector<std::string> args;
    uint32_t code;
    std::string text;
  } cases[] = {
      {{"info"}, 1, ""},
      {{"set-pools", "u1", "w1", "p1", "", "", "", "u3", "w3", "p3"}, 2,
       "pool1::u1::worker1::w1::ipadd1::::pwd1::p1::endpool1"
       "pool3::u3::worker3::w3::ipadd3::::pwd3::p3::endpool3"},
      {{"set-network", "10.0.0.2", "255.255.255.0", "10.0.0.255", "10.0.0.1", "10.0.0.53"}, 3,
       "IP::10.0.0.2::netmask::255.255.255.0::broadcastaddr::10.0.0.255::gateway::10.0.0.1"
       "::dns::10.0.0.53::enddns"},
      {{"passwd", "user1", "old", "new1"}, 4, "5,3,4,user1oldnew1"},
      {{"power-mode", "1"}, 5, "1"},
      {{"coin", "BTC"}, 6, "BTC"},
      {{"reboot"}, 8, ""},
      {{"poweroff"}, 9, ""},
      {{"restore"}, 10, ""},
      {{"dhcp"}, 11, ""},
      {{"web-pool", "0"}, 12, "0"},
      {{"switch", "led", "auto"}, 13, "1=auto"},
      {{"switch", "ssh", "1"}, 13, "0=1"},
      {{"permissions", "user1=1", "user2=2"}, 14, "user1=1,user2=2"},
      {{"factory"}, 15, ""},
      {{"chipid"}, 16, ""},
      {{"boardtest"}, 17, ""},
      {{"result"}, 18, ""},
      {{"status"}, 19, ""},
      {{"raw", "20", "any text"}, 20, "any text"},
  };
  FarlinkdRun run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.code));
    StandIn server(run.port(), reply_bytes(c.code, 0, ""));
    ASSERT_TRUE(server.bound());
    auto out = run.farlink(c.args);
    EXPECT_EQ(out.status, 0) << out.output;
    seen s = server.got();
    EXPECT_EQ(s.head.command, c.code);
    // The payload begins with the login text; skipping auth_len bytes leaves the command's own
    // text.
    EXPECT_EQ(s.payload.substr(s.head.auth_len), c.text);
  }
}

TEST(Farlink, UpgradeSendsLengthAndPackageAfterTheFrame) {
  FarlinkdRun run;
  run.root().write("/pkg.bin", std::string("\x01\x02package\x00bytes", 15));
  // Status 1 in the reply must come back as the client's exit status.
  StandIn server(run.port(), reply_bytes(7, 1, ""));
  auto out = run.farlink({"upgrade", run.root().path("/pkg.bin")});
  EXPECT_EQ(out.status, 1) << out.output;
  seen s = server.got();
  EXPECT_EQ(s.head.command, 7u);
  // 19 bytes: the four of the length, 0f 00 00 00, and the 15 of the package, unchanged.
  EXPECT_EQ(s.trailer, std::string("\x0f\0\0\0\x01\x02package\x00bytes", 19));
}

TEST(Farlink, PrintsRepliesAndExitsWithTheirStatus) {
  // The parts are separated by #: model, MAC address, supply, switches, permissions and the
  // miner's tables. The third board has empty values, a case the printing has to cope with.
  const std::string status_text =
      "model X#aa:bb:cc:dd:ee:ff#psu ok#web_pool=1,sshd=0#super=255 user1=1 user2=-1 user3=-1#"
      "SUMMARY,Error Code Count=0,Factory Error Code Count=0,Elapsed=12,MHS av=100.5"
      "EDEVS,Msg=3 ASC(s)|ASC=0,Slot=0,MHS av=33|ASC=1,Slot=1,MHS av=34|ASC=,Slot=,MHS av=|"
      "POOLS,Msg=1 Pool(s)|POOL=0,URL=stratum+tcp://p:3333,User=w,Stratum Active=true|";
  FarlinkdRun run;
  {
    StandIn server(run.port(), reply_bytes(19, 0, status_text));
    auto out = run.farlink({"status"});
    EXPECT_EQ(out.status, 0);
    for (const char* want : {"MAC:       aa:bb:cc:dd:ee:ff", "Switches:  web_pool=1 sshd=0",
                             "Elapsed", "Boards: 3 ASC(s)", "Stratum Active", "stratum+tcp://p:3333"})
      EXPECT_NE(out.output.find(want), std::string::npos) << want << "\n" << out.output;
  }
  {
    StandIn server(run.port(), reply_bytes(19, 0, status_text));
    // The same reply as above, now as JSON: the status is a number, while table values such as
    // Elapsed stay strings.
    auto out = run.farlink({"--json", "status"});
    for (const char* want : {"\"status\":0", "\"mac\":\"aa:bb:cc:dd:ee:ff\"", "\"Elapsed\":\"12\"",
                             "\"boards\":[{\"ASC\":\"0\""})
      EXPECT_NE(out.output.find(want), std::string::npos) << want << "\n" << out.output;
  }
  {
    StandIn server(run.port(), reply_bytes(1, 0, "m|mac|p|web_pool=0,sshd=1|super=255|"
                                                 "u1#w1#p1#########"));
    auto out = run.farlink({"info"});
    EXPECT_NE(out.output.find("u1"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Password"), std::string::npos) << out.output;
  }
  {
    // Status 6 has to reach the shell as the exit status and appear in words in the output.
    StandIn server(run.port(), reply_bytes(19, 6, ""));
    auto out = run.farlink({"status"});
    EXPECT_EQ(out.status, 6);
    EXPECT_NE(out.output.find("status 6 (not permitted)"), std::string::npos) << out.output;
  }
}

TEST(Farlink, PasswordFromTheEnvironmentAndFailures) {
  FarlinkdRun run;
  {
    StandIn server(run.port(), reply_bytes(19, 0, ""));
    run.farlink({"status"}, {{"VELKOR_FARLINK_PASSWORD", "from-env"}});
    // Without -u the login name is super; the password comes from the variable because no -P is
    // given.
    EXPECT_EQ(server.got().payload, "127.0.0.1|farlink|super|from-env");
  }
  // From here on nothing listens on the port. A bad command line gives 64 and a missing key file
  // 65, both distinct from the 69 for a failed connection.
  EXPECT_EQ(run.farlink({"nonsense"}).status, 64);
  EXPECT_EQ(run.farlink({"power-mode"}).status, 64) << "missing argument";
  EXPECT_EQ(run.farlink({"-k", run.root().path("/nokey"), "version"}).status, 65);
  EXPECT_EQ(run.farlink({"version"}).status, 69) << "nobody listening";
}

TEST(Farlink, AgainstTheRealDaemon) {
  FarlinkdRun run;
  ASSERT_TRUE(run.start()) << run.process().log();
  auto out = run.farlink({"version"});
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("API version 6"), std::string::npos);
  // A wrong password gives 5, while the correct one of a user without the right to set pools gives
  // 6. set-pools without arguments passes the client's own check, so the refusal comes from the
  // daemon.
  EXPECT_EQ(run.farlink({"-u", "user2", "-P", "wrong", "set-pools"}).status, 5);
  EXPECT_EQ(run.farlink({"-u", "user1", "-P", "user1pw", "set-pools"}).status, 6);
  EXPECT_EQ(run.farlink({"-t", "10.1.2.3", "version"}).status, 2);
  auto json = run.farlink({"--json", "version"});
  EXPECT_NE(json.output.find("\"api_version\":6"), std::string::npos) << json.output;
}

}  // namespace

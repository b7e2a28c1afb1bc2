// The upgrade transfer of farlinkd over a socket pair: a length in pieces,
// a pause longer than the idle limit ending the transfer, never more stored
// than announced, and the MemAvailable reading of /proc/meminfo.
#include "remote/upgrade_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/temp_root.h"

using namespace velkor::farlinkd;
using namespace std::chrono_literals;

namespace {

// Plays the sending peer on one end of a socket pair while receive_length and receive_package read
// the other, under limits short enough for a test. The tests write to b and hand a to the
// receiver; where timing matters during the transfer, a thread does the writing and is joined
// before the pair closes. Packages land in a file under a temporary root, and the failure text in
// why tells which limit ended a transfer. The meminfo test needs no socket, only an activated
// root.
struct pair_fds {
  int a = -1, b = -1;
  pair_fds() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~pair_fds() {
    ::close(a);
    ::close(b);
  }
};

const transfer_limits kFast{.buffer = 64, .slice = 20ms, .idle = 150ms, .min_rate = 100};

TEST(UpgradeTransfer, LengthArrivesInPieces) {
  pair_fds s;
  std::thread peer([&] {
    (void)::write(s.b, "\x10\x27", 2);
    // Longer than the 20 ms slice but well under the 150 ms idle limit, so the receiver has to
    // keep the first two bytes and wait on. The four bytes, lowest first, are 0x2710 = 10000.
    std::this_thread::sleep_for(30ms);
    (void)::write(s.b, "\x00\x00", 2);
  });
  auto n = receive_length(s.a, kFast);
  // Joined before the ASSERT, which may return early: destroying a thread that is still joinable
  // ends the program.
  peer.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 10000);
}

TEST(UpgradeTransfer, APauseLongerThanTheIdleLimitEndsIt) {
  pair_fds s;
  // b stays open, so no end of stream arrives and only the clock can stop the wait.
  ASSERT_EQ(::write(s.b, "abc", 3), 3);
  velkor::test::TempRoot root;
  int fd = ::open(root.path("/pkg").c_str(), O_WRONLY | O_CREAT, 0600);
  std::string why;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(receive_package(s.a, fd, 1000, std::vector<uint8_t>(64).data(), kFast, why));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(why, "transfer ended after 3 bytes");
  ::close(fd);
}

TEST(UpgradeTransfer, APackageThatTricklesInEndsToo) {
  pair_fds s;
  std::thread peer([&] {  // a byte every 50 ms: never idle, far below 100 bytes/s
    for (int i = 0; i < 12; ++i) {
      // Once the receiver has given up and a is shut down, a plain write would raise SIGPIPE; this
      // way the send fails and the thread ends early.
      if (::send(s.b, "t", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(50ms);
    }
  });
  velkor::test::TempRoot root;
  int fd = ::open(root.path("/pkg").c_str(), O_WRONLY | O_CREAT, 0600);
  std::string why;
  std::vector<uint8_t> buf(64);
  EXPECT_FALSE(receive_package(s.a, fd, 10, buf.data(), kFast, why));  // 150 ms + 100 ms allowed
  EXPECT_EQ(why.rfind("too slow after ", 0), 0u) << why;
  ::close(fd);
  ::shutdown(s.a, SHUT_RDWR);
  peer.join();
}

TEST(UpgradeTransfer, StoresNoMoreThanAnnounced) {
  pair_fds s;
  // 300 is 4 * 64 + 44, so the last read must ask for 44 bytes; a full buffer there would take in
  // the trailing text.
  std::string sent(300, 'p');
  sent += "TRAILING";
  ASSERT_EQ(::write(s.b, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  velkor::test::TempRoot root;
  int fd = ::open(root.path("/pkg").c_str(), O_WRONLY | O_CREAT, 0600);
  std::string why;
  std::vector<uint8_t> buf(64);
  EXPECT_TRUE(receive_package(s.a, fd, 300, buf.data(), kFast, why)) << why;
  ::close(fd);
  EXPECT_EQ(root.read("/pkg"), std::string(300, 'p'));
}

TEST(UpgradeTransfer, MemAvailableFromMeminfo) {
  velkor::test::TempRoot root;
  root.activate();
  EXPECT_FALSE(mem_available_kb());  // no file: the check passes
  root.write("/proc/meminfo", "MemTotal: 1 kB\nMemFree: 2 kB\n");
  // A readable file without the line gives -1, distinct from the empty result for a missing file;
  // MemFree does not stand in for it.
  EXPECT_EQ(mem_available_kb(), -1);
  root.write("/proc/meminfo", "MemTotal:  256000 kB\nMemAvailable:   20000 kB\n");
  EXPECT_EQ(mem_available_kb(), 20000);
}

}  // namespace

// The maintenance and factory commands against the real farlinkd on the
// simulator's board tree: a package installed over the network by farlink,
// the refusals of the transfer (invalid package, short memory, negative and
// absurd lengths, a peer that stops half-way), two upgrades serialised by
// the lock, the action programs, reboot after its reply, and the factory
// result delivered once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/tree.h"
#include "support/farlink_wire.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "support/upgrade_packages.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {

const std::string AUTH = "127.0.0.1|farlink|super|super";

class MaintBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    velkor::sim::init_options o;
    o.program = VELKOR_BIN_DIR "/velkor-sim";
    ASSERT_EQ(velkor::sim::init_tree(root.dir(), o), "");
    const char* path = std::getenv("PATH");
    ProcessOptions p;
    p.argv = {built_program("farlinkd")};
    p.env = {{"VELKOR_ROOT", root.dir()},
             {"VELKOR_FOREGROUND", "1"},
             {"VELKOR_IFACE", "lo"},
             {"VELKOR_FARLINK_PORT", std::to_string(port)},
             {"CONTROL_BOARD_PLATFORM", "ZYNQ"},
             {"PATH", root.dir() + "/sim/bin:" + (path ? path : "/usr/bin:/bin")}};
    daemon = std::make_unique<Process>(p);
    ASSERT_TRUE(daemon->wait_for_log("Create socket and listen successfully.", 10s))
        << daemon->log();
  }

  // farlink as the management tool: exit status = reply status.
  int farlink(const std::vector<std::string>& args) {
    ProcessOptions o;
    o.argv = {built_program("farlink"), "-p", std::to_string(port), "-P", "super"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"VELKOR_ROOT", root.dir()}};
    o.sandbox = false;  // a client that changes nothing
    Process p(o);
    int st = p.wait(30s);
    output = p.log();
    return st;
  }

  // The upgrade request frame followed by the transfer bytes as given.
  std::vector<uint8_t> upgrade_bytes(std::string_view transfer) {
    auto f = request_frame(7, AUTH);
    f.insert(f.end(), transfer.begin(), transfer.end());
    return f;
  }

  static std::string length_le(int32_t n) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
      s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(n) >> (8 * i));
    return s;
  }

  uint16_t status(uint32_t code) {
    auto r = parse_reply(exchange_bytes(port, request_frame(code, AUTH), 20s));
    reply_data = r ? r->data : "";
    return r ? r->head.auth_len : 0xFFFF;
  }

  bool journalled(const std::string& text) {
    return eventually([&] { return root.read("/sim/journal").find(text) != std::string::npos; },
                      5s);
  }

  TempRoot root;
  int port = free_port();
  std::unique_ptr<Process> daemon;
  std::string output, reply_data;
};

TEST_F(MaintBoard, PackageInstalledOverTheNetwork) {
  auto pkg = good_package("ZYNQ\n");
  root.write("/pkg.bin", std::string(pkg.begin(), pkg.end()));
  EXPECT_EQ(farlink({"upgrade", root.path("/pkg.bin")}), 0) << output;
  EXPECT_NE(output.find("upgrade: the package was accepted and its installer is running"),
            std::string::npos)
      << output;
  EXPECT_TRUE(daemon->wait_for_log("Upgrading finished.", 10s)) << daemon->log();
  EXPECT_EQ(root.read("/tmp/installed"), "installed\n");
  EXPECT_EQ(root.read("/proc/sys/vm/min_free_kbytes"), "1936\n");
  EXPECT_EQ(root.read("/tmp/upgrade-package.bin").size(), pkg.size());  // it stays
  EXPECT_NE(daemon->log().find("Start upgrading miner."), std::string::npos);
  // A second package while the first one's marker is gone again: refused
  // by the platform check this time, reported as such.
  auto other = good_package("H3\n");
  root.write("/pkg2.bin", std::string(other.begin(), other.end()));
  EXPECT_EQ(farlink({"upgrade", root.path("/pkg2.bin")}), 1);
  EXPECT_NE(output.find("upgrade: the appliance refused the package"), std::string::npos) << output;
  EXPECT_TRUE(daemon->wait_for_log("Upgrade failed.", 2s));
}

TEST_F(MaintBoard, RefusalsOfTheTransfer) {
  struct transfer_case {
    const char* name;
    std::string transfer;
    uint16_t status;
    const char* logged;
  } cases[] = {
      {"100 bytes that are no package", length_le(100) + std::string(100, 'x'), 1,
       "Upgrade failed."},
      {"negative length", length_le(-5), 7, nullptr},
      {"absurd length", length_le(0x7FFFFFFF), 7, "Not enough memory for upgrading!"},
      {"length cut short", std::string("\x10\x00", 2), 7, nullptr},
      {"package cut short", length_le(5000) + std::string(10, 'x'), 7,
       "Upgrade package not received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    auto bytes = upgrade_bytes(c.transfer);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);  // the peer stops sending: the transfer must end
    auto r = parse_reply(read_until_close(fd, 10s));
    ::close(fd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.auth_len, c.status);
    if (c.logged) {
      EXPECT_TRUE(daemon->wait_for_log(c.logged, 2s)) << daemon->log();
    }
  }
  // The lock was released on every path: a full request is still served.
  EXPECT_EQ(
      parse_reply(exchange_bytes(port, upgrade_bytes(length_le(100) + std::string(100, 'y')), 10s))
          ->head.auth_len,
      1);
}

TEST_F(MaintBoard, LowMemoryAfterTheTransfer) {
  root.write("/proc/meminfo", "MemTotal: 256000 kB\nMemAvailable:   20000 kB\n");
  EXPECT_EQ(
      parse_reply(exchange_bytes(port, upgrade_bytes(length_le(100) + std::string(100, 'x')), 10s))
          ->head.auth_len,
      7);
  EXPECT_TRUE(daemon->wait_for_log("MemAvailable: 19 MB", 2s));
  EXPECT_TRUE(daemon->wait_for_log("Not enough memory for upgrading!", 2s));
  EXPECT_EQ(daemon->log().find("Verifying upgrade package"), std::string::npos);
  // Refused before the package is received: farlink stops sending at the
  // answer and reports it.
  root.write("/big.bin", std::string(8 << 20, 'b'));
  EXPECT_EQ(farlink({"upgrade", root.path("/big.bin")}), 7) << output;
  EXPECT_NE(output.find("upgrade: the appliance did not take the package"), std::string::npos);
}

TEST_F(MaintBoard, TwoUpgradesAreSerialised) {
  int first = connect_loopback(port);
  auto head = upgrade_bytes(length_le(1000) + std::string(10, 'a'));
  ASSERT_EQ(::send(first, head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  ASSERT_TRUE(eventually([&] { return root.read("/tmp/upgrade-package.bin").size() == 10; }, 5s));
  std::vector<uint8_t> second_reply;
  std::thread second([&] {
    second_reply = exchange_bytes(port, upgrade_bytes(length_le(100) + std::string(100, 'b')), 20s);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(second_reply.empty());  // waiting for the lock, not yet received
  EXPECT_EQ(root.read("/tmp/upgrade-package.bin").size(), 10u);
  ::shutdown(first, SHUT_WR);  // the first transfer ends short and releases the lock
  auto r1 = parse_reply(read_until_close(first, 10s));
  ::close(first);
  second.join();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->head.auth_len, 7);
  auto r2 = parse_reply(second_reply);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->head.auth_len, 1);
}

TEST_F(MaintBoard, ActionProgramsAndReboot) {
  const std::pair<uint32_t, const char*> actions[] = {{9, "/usr/bin/halt-miner.sh"},
                                                      {10, "/usr/bin/settings-wipe"},
                                                      {11, "/usr/bin/net-auto-reset"},
                                                      {15, "/usr/bin/bench-mode-start"}};
  for (const auto& [code, program] : actions) {
    SCOPED_TRACE(program);
    EXPECT_EQ(status(code), 0);
    EXPECT_TRUE(journalled(program));
  }
  EXPECT_EQ(status(8), 0);  // the reply comes first
  EXPECT_TRUE(journalled("/usr/bin/reboot-prepare 'Reboot by velkor tool'"));
  EXPECT_TRUE(journalled(" reboot"));
  EXPECT_TRUE(daemon->wait_for_log("reboot miner", 2s));
}

TEST_F(MaintBoard, FactoryResultIsDeliveredOnce) {
  EXPECT_EQ(status(16), 0);
  EXPECT_EQ(reply_data.rfind("chipid-scan result\n", 0), 0u) << reply_data;
  EXPECT_EQ(status(18), 1);
  EXPECT_EQ(status(17), 0);
  EXPECT_EQ(reply_data.rfind("board-selfcheck result\n", 0), 0u);
  root.write("/tmp/bench-probe-result", std::string(5000, 'r'));
  EXPECT_EQ(status(18), 0);
  EXPECT_EQ(reply_data, std::string(4095, 'r'));
  EXPECT_EQ(status(18), 1);
  EXPECT_FALSE(root.exists("/tmp/bench-probe-result"));
}

}  // namespace

// Commands and system facts: the first output line, automatic bases, the
// firmware version against the shell pipeline it stands for, the parameter
// parsers, the environment, the MAC address, core-dump set-up, and the
// single-instance guard between two real processes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "root/root.h"
#include "support/child_log.h"
#include "support/fault_io.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;
using namespace std::chrono_literals;

namespace {

// Re-executed under another name, this test program is the daemon that
// guards its single instance (see InstanceGuard below).
const bool g_guard_child = [] {
  // This initializer runs with the program's other globals, ahead of main, so a process started
  // with the variable set never gets to the tests. An ordinary run finds it unset and carries on
  // with g_guard_child false.
  const char* name = std::getenv("VELKOR_GUARD_CHILD");
  if (!name) return false;
  open_log(name);
  ensure_only_one_process(name);
  std::printf("guard passed\n");
  // When stdout is not a terminal it is buffered, so without the flush the text would stay in
  // memory during the sleep and the waiting test would not see it.
  std::fflush(stdout);
  ::sleep(60);  // the test stops it
  // Ends the process without running main, exit handlers or static destructors.
  std::_Exit(0);
}();

// Each test gets its own fixture object and with it its own TempRoot, which is active before the
// test body starts.
struct CommandsTest : ::testing::Test {
  void SetUp() override {
    root.activate();
    root.mkdir("/tmp");
  }
  test::TempRoot root;
};

// Returns the first executable match in PATH order, or an empty string. With "/a:/b" pos goes 0,
// 3, 6: "/a/name" is tried, then "/b/name", and 6 is past the size of 5. The <= lets an empty last
// element be visited too.
std::string host_program(const char* name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find(':', pos);
    if (end == std::string::npos) end = path.size();
    std::string cand = path.substr(pos, end - pos) + "/" + name;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    pos = end + 1;
  }
  return "";
}

}  // namespace

TEST_F(CommandsTest, FirstLineKeepsItsNewlineAndIsCut) {
  // A null text marks commands that print nothing: the result is -1 and the buffer is not looked
  // at. A lone newline does count as output. With max_len 4, "abcdef" leaves three characters and
  // the terminator.
  struct Case { const char* cmd; int max_len; int rc; const char* text; } cases[] = {
      {"printf 'one\\ntwo\\n'", 64, 0, "one\n"},
      {"printf 'last'", 64, 0, "last"},
      {"printf 'abcdef\\n'", 4, 0, "abc"},
      {"printf ''", 64, -1, nullptr},
      {"true", 64, -1, nullptr},
      {"printf '\\n'", 64, 0, "\n"},
  };
  for (auto& c : cases) {
    // The preset text would show in the comparison if a call returned 0 without filling the
    // buffer.
    char buf[64] = "untouched";
    EXPECT_EQ(get_command_result_str(c.cmd, buf, c.max_len), c.rc) << c.cmd;
    if (c.text) {
      EXPECT_STREQ(buf, c.text) << c.cmd;
    }
  }
}

TEST_F(CommandsTest, CommandNumbersUseAutomaticBase) {
  // The prefix picks the base: 0x10 is 16 and 010 is 8. Text without digits gives 0, while no
  // output gives -1, the same value that a printed -1 would give. Of two lines only the first
  // counts.
  struct Case { const char* cmd; int value; } cases[] = {
      {"echo 0x10", 16}, {"echo 010", 8}, {"echo 42", 42}, {"echo -3", -3},
      {"echo abc", 0},   {"true", -1},    {"echo 2; echo 3", 2},
  };
  for (auto& c : cases) EXPECT_EQ(get_command_result_long(c.cmd), c.value) << c.cmd;
}

TEST_F(CommandsTest, CommandThatCannotStartIsLoggedAndLeaksNothing) {
  const int fds = test::open_fd_count();
  {
    // The braces limit the fault to this one call; the next block sets up its own.
    test::FailNth fault(1, test::FAULT_POPEN);
    char buf[16];
    EXPECT_EQ(get_command_result_str("echo hi", buf, sizeof buf), -1);
  }
  {
    test::FailNth fault(1, test::FAULT_POPEN);
    EXPECT_EQ(get_command_result_long("echo 1"), -1);
  }
  char buf[16];
  // This command does start but prints nothing, so the descriptor count below covers that path as
  // well as the two failed starts.
  EXPECT_EQ(get_command_result_str("true", buf, sizeof buf), -1) << "no output";
  EXPECT_EQ(test::open_fd_count(), fds);
  test::LogCapture log;
  {
    test::FailNth fault(1, test::FAULT_POPEN);
    (void)get_command_result_long("echo 1");
  }
  EXPECT_TRUE(log.has(LOG_ERR, "Failed to execute command: echo 1"));
}

// The release file read directly gives what the board's shell pipeline gives.
TEST_F(CommandsTest, FirmwareVersionMatchesThePipeline) {
  // The expected values come from running the pipeline, not from a list. For example, grep also
  // matches OLD_FIRMWARE_VERSION, so that row yields 0.9, and a first match without '=' yields
  // just a newline.
  const char* contents[] = {
      "NAME=ostrel\nFIRMWARE_VERSION=2026.12.01\nBUILD=7\n",
      "FIRMWARE_VERSION=1.2.3",               // no final newline
      "FIRMWARE_VERSION=a=b\n",               // awk's second field only
      "FIRMWARE_VERSION\nFIRMWARE_VERSION=9\n",  // first match has no '='
      "OLD_FIRMWARE_VERSION=0.9\nFIRMWARE_VERSION=1.0\n",
      "FIRMWARE_VERSION=1.0\r\n",
      "FIRMWARE_VERSION=\n",
      "NAME=ostrel\n",
      "",
  };
  // The shell opens real paths, so the pipeline needs the file's location inside the temporary
  // root.
  const std::string file = root.path("/etc/ostrel_release");
  const std::string pipeline =
      "cat " + shell_quote(file) + " | grep FIRMWARE_VERSION | awk -F '=' '{print $2}'";
  for (const char* content : contents) {
    root.write("/etc/ostrel_release", content);
    // Both buffers start empty, so they also compare equal when there is no match and neither side
    // writes anything.
    char want[64] = "", got[64] = "";
    int want_rc = get_command_result_str(pipeline.c_str(), want, sizeof want);
    EXPECT_EQ(get_firmware_version(got, sizeof got), want_rc) << content;
    EXPECT_STREQ(got, want) << testing::PrintToString(std::string(content));
  }
  root.write("/etc/ostrel_release", "FIRMWARE_VERSION=2026.12.01\n");
  // Five bytes hold four characters and the terminator, so 2026.12.01 is cut to 2026 and the call
  // still succeeds.
  char small[5];
  EXPECT_EQ(get_firmware_version(small, sizeof small), 0);
  EXPECT_STREQ(small, "2026");
  std::filesystem::remove(file);
  EXPECT_EQ(get_firmware_version(small, sizeof small), -1);
}

// The pointer moves on with each token and becomes null after the last one. That tells an empty
// token, as between the two commas, from the end of the text.
TEST(Params, StrFromParaSplitsAtCommaColonAndDash) {
  char text[] = "a,b:c-d,,e";
  char* p = text;
  const char* want[] = {"a", "b", "c", "d", "", "e"};
  for (const char* w : want) {
    const char* tok = get_str_from_para(&p);
    ASSERT_NE(tok, nullptr);
    EXPECT_STREQ(tok, w);
  }
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(get_str_from_para(&p), nullptr);
  EXPECT_EQ(get_str_from_para(nullptr), nullptr);
}

TEST(Params, NumFromParamTable) {
  struct Case { const char* text; int base; std::vector<int> values; } cases[] = {
      {"12:34", 10, {12, 34}},
      {"-5", 10, {0, 5}},           // the '-' is a separator: an empty token first
      {"0x1f,010", 0, {31, 8}},
      {"ff", 16, {255}},
      {"", 0, {0}},
  };
  for (auto& c : cases) {
    // The parser takes a pointer to non-const text, so each row is copied into a buffer of its
    // own.
    std::string buf = c.text;
    char* p = buf.data();
    for (int v : c.values) EXPECT_EQ(get_num_from_param(&p, c.base), v) << c.text;
    // Once the tokens are used up the result is -1. It cannot be confused with a parsed value
    // here, since '-' is a separator and never reaches the number.
    EXPECT_EQ(get_num_from_param(&p, c.base), -1) << c.text;
  }
}

TEST(Params, StringToIntArgsTable) {
  struct Case { const char* text; std::vector<int> values; } cases[] = {
      {"1, 2", {1, 0, 2}},          // the blank after the comma is an empty token
      {"1,2,3", {1, 2, 3}},
      {"0x10 010 9", {16, 8, 9}},
      {"7", {7}},
      {",", {0, 0}},
      {"", {0}},
  };
  for (auto& c : cases) {
    int argv[8];
    // An element that was not written would read 0x55555555, so the zeros expected for empty
    // tokens must really have been stored. The function is given no array size; eight elements are
    // ample for the longest row.
    std::memset(argv, 0x55, sizeof argv);
    ASSERT_EQ(string_to_int_args(c.text, argv), static_cast<int>(c.values.size())) << c.text;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(argv[i], c.values[i]) << c.text;
  }
  int argv[1];
  // Null text counts no arguments, unlike empty text, which counts one.
  EXPECT_EQ(string_to_int_args(nullptr, argv), 0);
}

TEST(Environment, VariablesAndPinIndex) {
  ::setenv("VELKOR_TEST_PIN", "17", 1);
  ::unsetenv("VELKOR_TEST_NONE");
  char* v = get_env_variable("VELKOR_TEST_PIN");
  // On char pointers EXPECT_EQ compares addresses, not text, so a copy of the value would fail
  // here.
  EXPECT_EQ(v, std::getenv("VELKOR_TEST_PIN")) << "the environment's own storage";
  test::LogCapture log;
  EXPECT_EQ(get_pin_index("VELKOR_TEST_PIN"), 17);
  EXPECT_EQ(get_pin_index("VELKOR_TEST_NONE"), -1);
  EXPECT_TRUE(log.has(LOG_DEBUG, "VELKOR_TEST_PIN: 17"));
  EXPECT_TRUE(log.has(LOG_WARNING, "Getting VELKOR_TEST_NONE failed"));
  EXPECT_EQ(get_env_variable("VELKOR_TEST_NONE"), nullptr);
}

TEST(System, MacAddressOfTheConfiguredInterface) {
  ::setenv("VELKOR_IFACE", "lo", 1);
  char buf[32];
  EXPECT_EQ(get_mac_addr(buf, sizeof buf), 17);
  EXPECT_STREQ(buf, "00:00:00:00:00:00");
  char small[10];
  // The result is the full length of 17 even when the text is cut: ten bytes hold nine characters
  // and the terminator.
  EXPECT_EQ(get_mac_addr(small, sizeof small), 17);
  EXPECT_STREQ(small, "00:00:00:");
  ::setenv("VELKOR_IFACE", "nosuchif0", 1);
  const int fds = test::open_fd_count();
  EXPECT_EQ(get_mac_addr(buf, sizeof buf), -1);
  EXPECT_EQ(test::open_fd_count(), fds);
  ::unsetenv("VELKOR_IFACE");
}

TEST(System, UptimeAndBootClock) {
  int up = get_uptime();
  long boot = get_boot_time();
  EXPECT_GE(up, 0);
  // The two values are read one after the other and may round differently, so a difference of one
  // is allowed: uptime 100 passes with a boot clock of 99.
  EXPECT_GE(boot + 1, up) << "the boot clock counts at least the uptime";
  EXPECT_GE(get_boot_time(), boot);
}

TEST_F(CommandsTest, CoreDumpsGoToTheRootsPattern) {
  // Stops the test if no root is set, because enable_coredump would then write to the machine's
  // own core_pattern.
  ASSERT_TRUE(root_is_set());
  root.mkdir("/proc/sys/kernel");
  test::Captured c = test::capture_log([] {
    enable_coredump();
    struct rlimit lim {};
    ::getrlimit(RLIMIT_CORE, &lim);
    // The limit is read inside the captured function, and the text on stderr carries it out to
    // c.err.
    std::fprintf(stderr, "limit=%llu/%llu\n", static_cast<unsigned long long>(lim.rlim_cur),
                 static_cast<unsigned long long>(lim.rlim_max));
  });
  EXPECT_EQ(root.read("/proc/sys/kernel/core_pattern"), "/tmp/%e.core");
  // Raising the hard limit needs privilege, so the value, 60 MiB in bytes, is checked only for
  // root.
  if (::geteuid() == 0) {
    EXPECT_NE(c.err.find("limit=62914560/62914560"), std::string::npos) << c.err;
  }
  // Without the directory the write fails at the open, logged, and nothing else happens.
  std::filesystem::remove_all(root.path("/proc"));
  c = test::capture_log([] { enable_coredump(); });
  EXPECT_NE(c.err.find("Failed to open file: /proc/sys/kernel/core_pattern"), std::string::npos)
      << c.err;
  EXPECT_EQ(c.status, 0);
}

// Two processes of one name: the first passes at once (one check), the second
// checks five times, one second apart, and exits with status 1.
TEST_F(CommandsTest, InstanceGuardBetweenTwoProcesses) {
  const std::string real_pidof = host_program("pidof");
  if (real_pidof.empty()) GTEST_SKIP() << "no pidof";
  // At most 12 characters, within the 15 that Linux keeps of a process name. Process 1234567 gives
  // vguard-34567.
  const std::string name = "vguard-" + std::to_string(::getpid() % 100000);
  const std::string exe = root.path("/bin/" + name);
  root.mkdir("/bin");
  // A copy under the new name makes the running process carry that name, which is what pidof looks
  // for.
  std::filesystem::copy_file("/proc/self/exe", exe);
  ::chmod(exe.c_str(), 0755);
  // A pidof that counts its calls, then asks the real one.
  const std::string calls = root.path("/pidof.calls");
  // The real program is called by its full path; by bare name the shell would find this wrapper
  // again. The exec hands its exit status straight to the caller.
  root.write("/wrap/pidof", "#!/bin/sh\necho x >> " + shell_quote(calls) + "\nexec " +
                                real_pidof + " \"$@\"\n");
  ::chmod(root.path("/wrap/pidof").c_str(), 0755);
  // The first variable sends the copied program into g_guard_child, and the wrapper's directory
  // comes first in PATH so that its pidof is the one found.
  std::map<std::string, std::string> env = {
      {"VELKOR_GUARD_CHILD", name},
      {"VELKOR_FOREGROUND", "1"},
      {"PATH", root.path("/wrap") + ":" + std::string(std::getenv("PATH"))},
  };
  auto count_calls = [&] {
    std::string s = root.read("/pidof.calls");
    return std::count(s.begin(), s.end(), '\n');
  };
  test::Process first({.argv = {exe}, .env = env});
  // The second process must not start before this line appears, or the two could find each other
  // while both are still checking.
  ASSERT_TRUE(first.wait_for_log("guard passed", 10s)) << first.log();
  EXPECT_EQ(count_calls(), 1) << "alone: one check, no sleep";

  test::Process second({.argv = {exe}, .env = env});
  EXPECT_EQ(second.wait(15s), 1) << second.log();
  // The file keeps growing across both processes: one call by the first plus five by the second.
  EXPECT_EQ(count_calls(), 6) << "five checks by the second";
  EXPECT_NE(second.log().find(name + " already started, exit this process."), std::string::npos)
      << second.log();
  EXPECT_EQ(second.log().find("guard passed"), std::string::npos);
  // The first is still in its 60-second sleep, so the guard ended only the newcomer.
  EXPECT_TRUE(first.running());
}

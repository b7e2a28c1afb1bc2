// The root mapping, the settings and the file helpers of the I/O table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "root/io.h"
#include "root/root.h"
#include "support/fault_io.h"
#include "support/process.h"
#include "support/temp_root.h"

using namespace velkor;

// Covers which paths move below the root: ordinary absolute paths and system-wide /proc files do,
// while per-process /proc entries and relative paths stay as they are. An empty VELKOR_ROOT means
// no mapping.
TEST(RootMapping, MapsAbsolutePathsBelowTheRootOnly) {
  test::TempRoot root;
  ::setenv("VELKOR_ROOT", "", 1);
  EXPECT_EQ(root_path("/etc/config/pools"), "/etc/config/pools");
  root.activate();
  const std::string r = root.dir();
  struct Case { const char* in; std::string out; } cases[] = {
      {"/etc/config/pools", r + "/etc/config/pools"},
      {"/proc/meminfo", r + "/proc/meminfo"},
      {"/proc/sys/kernel/core_pattern", r + "/proc/sys/kernel/core_pattern"},
      {"/proc/1234/status", "/proc/1234/status"},
      {"/proc/self/fd", "/proc/self/fd"},
      {"relative/file", "relative/file"},
  };
  for (auto& c : cases) EXPECT_EQ(root_path(c.in), c.out) << c.in;
  EXPECT_EQ(root_path(root_path("/tmp/x")), r + "/tmp/x") << "mapping twice is harmless";
  EXPECT_EQ(unroot_path(r + "/tmp/x"), "/tmp/x");
  ::setenv("VELKOR_ROOT", (r + "///").c_str(), 1);
  // Slashes at the end of the root are dropped, so the result has no doubled separator.
  EXPECT_EQ(root_path("/tmp/x"), r + "/tmp/x");
}

TEST(Settings, DefaultsAndOverrides) {
  ::unsetenv("VELKOR_IFACE");
  ::unsetenv("VELKOR_FARLINK_PORT");
  EXPECT_EQ(setting_iface(), "eth0");
  EXPECT_EQ(setting_farlink_port(), 8889);
  ::setenv("VELKOR_FARLINK_PORT", "19000", 1);
  EXPECT_EQ(setting_farlink_port(), 19000);
  // Empty, zero, above 65535, trailing text and negative: each falls back to the default port
  // instead of being cut down or partly parsed.
  for (const char* bad : {"", "0", "70000", "12x", "-1"}) {
    ::setenv("VELKOR_FARLINK_PORT", bad, 1);
    EXPECT_EQ(setting_farlink_port(), 8889) << bad;
  }
  ::unsetenv("VELKOR_FARLINK_PORT");
  // Inside single quotes a quote cannot be escaped, so the string is closed, an escaped quote is
  // added and the string is opened again.
  EXPECT_EQ(shell_quote("a'b c"), "'a'\\''b c'");
}

TEST(AtomicWrite, KeepsModeAndLeavesOldContentOnEveryFailure) {
  test::TempRoot root;
  root.activate();
  root.write("/etc/config/x", "old\n");
  ::chmod(root.path("/etc/config/x").c_str(), 0600);
  const int fds = test::open_fd_count();
  // Makes the n-th call fail, with n growing by one each round, so every step of the write gets
  // its turn to fail. Once n is past the last call nothing fires, the write has to succeed and the
  // loop ends.
  for (int n = 1;; ++n) {
    test::FailNth fault(n);
    bool ok = io::write_file_atomic("/etc/config/x", "new\n");
    if (!fault.fired()) {
      ASSERT_TRUE(ok);
      break;
    }
    EXPECT_FALSE(ok) << "call " << n;
    EXPECT_EQ(root.read("/etc/config/x"), "old\n") << "call " << n;
    // An error path that forgets to close a descriptor shows up here as a higher count.
    EXPECT_EQ(test::open_fd_count(), fds);
  }
  EXPECT_EQ(root.read("/etc/config/x"), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(root.path("/etc/config/x").c_str(), &st), 0);
  // The mode of the file must survive the new content; 0600 was set before the first attempt.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // no temporary file is left behind
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root.path("/etc/config"))) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Commands, FirstLineAndAppend) {
  test::TempRoot root;
  root.activate();
  EXPECT_EQ(io::first_line("printf 'a\\nb\\n'").value_or("?"), "a");
  EXPECT_FALSE(io::append_file("/tmp/log", "one\n")) << "no /tmp in the root yet";
  root.mkdir("/tmp");
  EXPECT_TRUE(io::append_file("/tmp/log", "one\n"));
  EXPECT_TRUE(io::append_file("/tmp/log", "two\n"));
  EXPECT_EQ(root.read("/tmp/log"), "one\ntwo\n");
  EXPECT_FALSE(io::read_file("/nope").has_value());
}

TEST(Sandbox, HostProgramsThatChangeTheMachineAreRefused) {
  // The commands are joined with a semicolon, so the shell goes on after the refused reboot and
  // prints its exit status.
  test::Process p({.argv = {"sh", "-c", "reboot; echo rc=$?; echo x > /proc/sys/kernel/core_pattern || echo ro"}});
  EXPECT_EQ(p.wait(std::chrono::seconds(10)), 0);
  EXPECT_NE(p.log().find("velkor sandbox: refused host program: "), std::string::npos) << p.log();
  EXPECT_NE(p.log().find("rc=1"), std::string::npos) << p.log();
  EXPECT_NE(p.log().find("ro"), std::string::npos) << p.log();
}

TEST(Exec, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  test::TempRoot root;
  root.activate();
  root.mkdir("/tmp");
  io::unique_fd out = io::open("/tmp/out", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_TRUE(out);
  const std::string hostile = "a'b\"c $(touch /tmp/pwned) `id`; echo x\n";
  // printf repeats its format for each remaining argument, so two arguments give two fields, each
  // ended by a bar. Quotes, substitutions and the newline must come out unchanged.
  EXPECT_EQ(io::exec({.argv = {"printf", "%s|", hostile, "second"}, .stdout_fd = out.get()}), 0);
  EXPECT_EQ(root.read("/tmp/out"), hostile + "|second|");
  EXPECT_FALSE(root.exists("/tmp/pwned"));
  // The argument after the script becomes $0, so "--" is not seen as input. The two reads take x
  // and y from stdin_text, and the exit status of test is the result.
  EXPECT_EQ(io::exec({.argv = {"sh", "-c", "read a; read b; test \"$a$b\" = xy", "--"},
                      .stdin_text = "x\ny\n"}), 0);
  EXPECT_EQ(io::exec({.argv = {"sh", "-c", "exit 3"}}), 3);
  // A program that cannot be started gives -1, which is distinct from an exit status such as the 3
  // above.
  EXPECT_EQ(io::exec({.argv = {"/nonexistent/program"}}), -1);
  // The path is passed as $0 and not pasted into the script, so its characters need no quoting.
  EXPECT_EQ(io::exec({.argv = {"sh", "-c", "sleep 0.2; echo late > \"$0\"", root.path("/tmp/bg")},
                      .wait = false}), 0);
  EXPECT_FALSE(root.exists("/tmp/bg")) << "returns before the background program ends";
  EXPECT_TRUE(test::eventually([&] { return root.read("/tmp/bg") == "late\n"; },
                               std::chrono::seconds(5)));
}

// The error-code registry: visible and hidden files, the twice-in-time window
// on the boot clock, the listing, the bounds of the bookkeeping arrays, the
// level and supply-text tables, and the logged messages.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include <syslog.h>

#include "support/fault_io.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;

namespace {
// g_runtime_error is a process-wide global that outlives a test, so SetUp clears it. Otherwise the
// codes and times of one test would count as earlier occurrences in the next.
struct ErrorCodeTest : ::testing::Test {
  void SetUp() override {
    std::memset(&g_runtime_error, 0, sizeof g_runtime_error);
    root.activate();
  }
  // Position of `code` in hide_errors, which is also its position in last_time, as the two arrays
  // run in parallel.
  static int index_of(int code) {
    for (int i = 0; i < g_runtime_error.hide_count; ++i)
      if (g_runtime_error.hide_errors[i] == code) return i;
    // age() uses this result as an index without checking it, so call age() only for a code that
    // record_error_code_twice_in_time has already stored.
    return -1;
  }
  // Moves the remembered previous occurrence of `code` `seconds` into the past.
  static void age(int code, long seconds) { g_runtime_error.last_time[index_of(code)] -= seconds; }
  test::TempRoot root;
};
// Captures level, code and reason. regex_match needs the whole file to fit and "." does not match
// a line break, so a second line or a missing final newline fails.
const std::regex k_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|(\d)\|(\d+)\|(.*)\n)");
}  // namespace

TEST_F(ErrorCodeTest, RecordWritesOneLineWithLevelAndReason) {
  ASSERT_EQ(record_error_code(320, "Slot%d temperature reading error", 0), 0);
  std::smatch m;
  std::string content = root.read("/tmp/error_code/320");
  ASSERT_TRUE(std::regex_match(content, m, k_line)) << content;
  EXPECT_EQ(m[1], "1");
  EXPECT_EQ(m[2], "320");
  EXPECT_EQ(m[3], "Slot0 temperature reading error");
  // Recording again rewrites the single line.
  ASSERT_EQ(record_error_code(320, "again"), 0);
  content = root.read("/tmp/error_code/320");
  ASSERT_TRUE(std::regex_match(content, m, k_line)) << content;
  EXPECT_EQ(m[3], "again");
  // An unlisted code has level 0; a long reason is cut at 1023 characters.
  std::string big(2000, 'r');
  ASSERT_EQ(record_error_code(999, "%s", big.c_str()), 0);
  content = root.read("/tmp/error_code/999");
  // On failure just the first 40 characters are printed, not the whole long line.
  ASSERT_TRUE(std::regex_match(content, m, k_line)) << content.substr(0, 40);
  EXPECT_EQ(m[1], "0");
  EXPECT_EQ(m[3].length(), 1023u);
  // No reason: an empty file.
  ASSERT_EQ(record_error_code(600, nullptr), 0);
  EXPECT_TRUE(root.exists("/tmp/error_code/600"));
  EXPECT_EQ(root.read("/tmp/error_code/600"), "");
  // Presence of the file is what counts: the empty file of 600 is found, while 601 was never
  // recorded.
  EXPECT_EQ(find_error_code(600), 1);
  EXPECT_EQ(find_error_code(601), 0);
}

TEST_F(ErrorCodeTest, TwiceInTimeWindowOnTheBootClock) {
  test::LogCapture log;
  ASSERT_EQ(record_error_code_twice_in_time(320, 600, "Slot%d temperature reading error", 0), 0);
  EXPECT_TRUE(log.has(LOG_ERR, ".ErrorCode[320]: Slot0 temperature reading error"));
  EXPECT_EQ(find_hide_error_code(320), 1);
  EXPECT_EQ(find_error_code(320), 0) << "the first occurrence is hidden";
  // Shifting the stored time stands in for waiting: the next call sees about 100 s since the last
  // occurrence, which is inside the 600 s window.
  age(320, 100);
  ASSERT_EQ(record_error_code_twice_in_time(320, 600, "second"), 0);
  EXPECT_EQ(find_error_code(320), 1) << "again within 600 s: visible";
  EXPECT_TRUE(log.has(LOG_ERR, "ErrorCode[320]: second"));
  // Now 700 s or more have passed, beyond the window, so "third" counts as a first occurrence
  // again. It goes to the hidden file ".320", and the visible file keeps "second".
  age(320, 700);
  ASSERT_EQ(record_error_code_twice_in_time(320, 600, "third"), 0);
  EXPECT_NE(root.read("/tmp/error_code/.320").find("|third\n"), std::string::npos);
  EXPECT_NE(root.read("/tmp/error_code/320").find("|second\n"), std::string::npos)
      << "the visible file stays";
  // Three occurrences of one code share a single entry instead of adding one each time.
  EXPECT_EQ(g_runtime_error.hide_count, 1);
  // The third call must have stored the current time, or the entry would still lie 700 s back. One
  // second of slack covers a clock tick between the call and this check.
  EXPECT_GE(g_runtime_error.last_time[0], get_boot_time() - 1);
}

TEST_F(ErrorCodeTest, TwiceInTimeEdges) {
  // The elapsed time must be strictly less than the window: even calls in the same second give 0 <
  // 0, which is false.
  for (int i = 0; i < 3; ++i) (void)record_error_code_twice_in_time(202, 0, "zero window");
  EXPECT_EQ(find_error_code(202), 0) << "time 0: always hidden";
  // Two occurrences within one boot-clock second with time 1 are visible.
  for (int attempt = 0; attempt < 5 && !find_error_code(263); ++attempt) {
    // The boot clock counts whole seconds. If "a" falls in second 10 and "b" in second 11, the
    // elapsed time is 1, and 1 < 1 is false, so the code rightly stays hidden. Such an attempt
    // proves nothing and is repeated, up to five times.
    long before = get_boot_time();
    (void)record_error_code_twice_in_time(263, 1, "a");
    (void)record_error_code_twice_in_time(263, 1, "b");
    if (get_boot_time() != before) continue;  // crossed a second: try again
    EXPECT_EQ(find_error_code(263), 1);
  }
  // Fails the test if the loop ran out of attempts without a visible code.
  EXPECT_EQ(find_error_code(263), 1);
}

TEST_F(ErrorCodeTest, BookkeepingArraysStayBounded) {
  // 300 distinct codes: the list holds 256 and the record after it is intact.
  for (int code = 1000; code < 1300; ++code) (void)record_error_code_twice_in_time(code, 600, nullptr);
  EXPECT_EQ(g_runtime_error.hide_count, 256);
  for (int i = 0; i < 256; ++i) EXPECT_GE(g_runtime_error.last_time[i], 0) << i;
  // Each code occurred once, so even the last one has just a hidden file.
  EXPECT_EQ(find_error_code(1299), 0);
  EXPECT_EQ(find_hide_error_code(1299), 1);
  // The newest code is remembered: a second occurrence at once is visible.
  (void)record_error_code_twice_in_time(1299, 600, nullptr);
  EXPECT_EQ(find_error_code(1299), 1);

  // 300 visible files: 256 listed, hide_count (the next field) untouched.
  for (int code = 2000; code < 2300; ++code) root.write("/tmp/error_code/" + std::to_string(code), "");
  // The files were written directly, so the hidden bookkeeping was not involved. With 1299 from
  // above the directory holds 301 visible names, more than the list takes.
  ASSERT_EQ(load_error_codes(), 0);
  EXPECT_EQ(g_runtime_error.count, 256);
  EXPECT_EQ(g_runtime_error.hide_count, 256);
}

TEST_F(ErrorCodeTest, LoadListsVisibleCodesOnly) {
  ASSERT_EQ(load_error_codes(), 0) << "no directory lists nothing";
  EXPECT_EQ(g_runtime_error.count, 0);
  (void)record_error_code(140, "Fan percent too high, please check the environment temperature, percent: %d", 100);
  (void)record_error_code_twice_in_time(320, 600, "hidden");
  root.write("/tmp/error_code/junk", "");
  // A stale count shows that loading starts the list afresh: appending would give 79, not 2.
  g_runtime_error.count = 77;
  ASSERT_EQ(load_error_codes(), 0);
  ASSERT_EQ(g_runtime_error.count, 2);
  // The names come from "ls -1", where "140" sorts ahead of "junk". The hidden ".320" is not
  // listed.
  EXPECT_EQ(g_runtime_error.errors[0], 140);
  EXPECT_EQ(g_runtime_error.errors[1], 0) << "a name that is no number counts as 0";

  test::LogCapture log;
  {
    // Makes the first popen fail. The inner block ends the fault before the log is examined.
    test::FailNth fault(1, test::FAULT_POPEN);
    EXPECT_EQ(load_error_codes(), -1);
  }
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].priority, LOG_ERR);
  // rfind with position 0 is a prefix test, so the directory that follows in the command is not
  // compared.
  EXPECT_EQ(log.records()[0].text.rfind("Failed to execute command: ls -1 ", 0), 0u)
      << log.records()[0].text;
}

TEST_F(ErrorCodeTest, RemoveTouchesTheVisibleFileOnly) {
  (void)record_error_code_twice_in_time(320, 600, "hidden");
  test::LogCapture log;
  // Having no visible file is not an error: the call still returns 0.
  EXPECT_EQ(remove_error_code(320), 0);
  EXPECT_TRUE(log.empty()) << "nothing removed, nothing logged";
  EXPECT_EQ(find_hide_error_code(320), 1);
  (void)record_error_code(320, "visible");
  // Drops whatever the recording above logged, so that the next check sees the removal alone.
  log.clear();
  EXPECT_EQ(remove_error_code(320), 0);
  EXPECT_TRUE(log.has(LOG_ERR, "ErrorCode[320]: removed"));
  EXPECT_EQ(remove_error_code(320), 0);
  EXPECT_EQ(find_error_code(320), 0);
  EXPECT_EQ(find_hide_error_code(320), 1) << "hidden files stay";
  EXPECT_EQ(g_runtime_error.hide_count, 1);
}

TEST_F(ErrorCodeTest, RecordingSurvivesEveryFaultWithoutLeaks) {
  const int fds = test::open_fd_count();
  // Fails the first intercepted call, then the second, and so on. The loop ends once n exceeds the
  // number of calls that one recording makes, so a new call in the recording code is covered
  // without changing the test.
  for (int n = 1;; ++n) {
    test::FailNth fault(n);
    EXPECT_EQ(record_error_code(700, "MAC address %s invalid", "00:00"), 0);
    if (!fault.fired()) break;
    EXPECT_EQ(test::open_fd_count(), fds) << "call " << n;
    std::string content = root.read("/tmp/error_code/700");
    // After a failure the file may be empty, but a line cut off in the middle is not accepted.
    EXPECT_TRUE(content.empty() || content.back() == '\n') << "call " << n;
  }
  // The last pass ran without a fault, so the complete line must be there.
  EXPECT_NE(root.read("/tmp/error_code/700").find("|1|700|MAC address 00:00 invalid\n"),
            std::string::npos);
}

TEST(ErrorTables, LevelsAndPowerTexts) {
  const int factory[] = {140, 202, 263, 320, 321, 322, 520, 521, 522, 550, 551, 552, 590,
                         591, 592, 570, 571, 572, 2110, 2111, 2112, 2310, 2320, 700, 711, 712};
  for (int code : factory) EXPECT_EQ(error_code_get_level(code), 1) << code;
  // Neighbours of listed codes (323, 701, 2113) show that the level comes from single codes, not
  // from ranges such as 700 to 712.
  for (int code : {0, 200, 323, 600, 701, 2113, -1}) EXPECT_EQ(error_code_get_level(code), 0) << code;
  // Texts are compared character for character, spelling included. Bit 9 is in range but shares
  // the fallback text with -1 and 32, which lie outside the 32 bits.
  struct Case { int bit; const char* text; } cases[] = {
      {0, "Power output over-temperature protection 0."},
      {8, "Power output current unbalanced."},
      {9, "Power Unknow error."},
      {15, "Power input overvoltage protection 0."},
      {18, "Power input undervoltage protection 1."},
      {21, "Power fan 1 error."},
      {30, "Power xfer warning."},
      {31, "Power xfer error."},
      {-1, "Power Unknow error."},
      {32, "Power Unknow error."},
  };
  for (auto& c : cases) EXPECT_STREQ(get_power_error_string(c.bit), c.text) << c.bit;
}

// Event lines: the exact line, the cut at 511 characters, causes written byte
// for byte, two threads appending at the same second, and the fault loop.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_io.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;

namespace {
// The directory is made up front because log_event does not create it: with a missing directory it
// returns -1, as a test below shows.
struct EventTest : ::testing::Test {
  void SetUp() override {
    root.activate();
    root.mkdir("/root/.events");
  }
  // std::getline drops the newline and also accepts a last line that lacks one, so tests that care
  // about the final newline look at the raw content.
  std::vector<std::string> lines() const {
    std::istringstream in(root.read(file));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  test::TempRoot root;
  const char* file = "/root/.events/cgminer_event";
};
// ctime's 24 characters: "Sun Dec 20 22:41:26 2026".
const std::regex k_line(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\|(.*))");
}  // namespace

TEST_F(EventTest, LineHasTheFiveFieldsAndCauseBytesUnchanged) {
  // Quotes, $HOME, backquotes and the backslash would all be altered if the text passed through a
  // shell on its way to the file.
  const char* cause = R"(pool "main" $HOME \n `id` 'x')";
  ASSERT_EQ(log_event("E005", "Restart cgminer", cause, file), 0);
  ASSERT_EQ(log_event("E006", "Reboot", "", file), 0);
  auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(l[0], m, k_line)) << l[0];
  EXPECT_EQ(m[1].str(), std::string("E005|Restart cgminer|cgminer|") + cause);
  ASSERT_TRUE(std::regex_match(l[1], m, k_line)) << l[1];
  // An empty cause still leaves its separator at the end of the line.
  EXPECT_EQ(m[1].str(), "E006|Reboot|cgminer|");
  EXPECT_EQ(root.read(file).back(), '\n');
}

TEST_F(EventTest, LongLineIsCutAt511CharactersPlusNewline) {
  std::string cause(1000, 'c');
  ASSERT_EQ(log_event("E001", "a", cause.c_str(), file), 0);
  std::string content = root.read(file);
  ASSERT_EQ(content.size(), 512u);
  // Offset 510 is the last of the 511 kept characters, and the newline follows it as byte 512.
  EXPECT_EQ(content.substr(510), "c\n");
  EXPECT_EQ(log_event("E001", "a", "b", "/nodir/events"), -1);
  EXPECT_EQ(log_event(nullptr, "a", "b", file), -1);
}

TEST_F(EventTest, TwoThreadsAtTheSameSecondKeepWholeLines) {
  constexpr int k_each = 20;
  auto writer = [&](const char* code) {
    // ASSERT_EQ leaves only this lambda on failure, so both threads still end normally and can be
    // joined. The cause repeats the code, which shows up text mixed from two lines.
    for (int i = 0; i < k_each; ++i) ASSERT_EQ(log_event(code, "Restart cgminer", code, file), 0);
  };
  const time_t t0 = ::time(nullptr);
  std::thread a(writer, "E101"), b(writer, "E202");
  a.join();
  b.join();
  // Every stamp is the time text of a second within the run.
  std::set<std::string> stamps;
  // The range runs from before the threads started to after they were joined. A run from second
  // 100 to 101 gives two accepted stamps.
  for (time_t t = t0; t <= ::time(nullptr); ++t) {
    char buf[64];
    // ctime_r ends its text with a newline; 24 characters leave it out.
    stamps.insert(std::string(::ctime_r(&t, buf), 24));
  }
  auto l = lines();
  ASSERT_EQ(l.size(), 2u * k_each);
  int per[2] = {0, 0};
  for (auto& line : l) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, k_line)) << line;
    EXPECT_TRUE(stamps.count(line.substr(0, 24))) << line;
    std::string rest = m[1].str();
    if (rest == "E101|Restart cgminer|cgminer|E101") ++per[0];
    else if (rest == "E202|Restart cgminer|cgminer|E202") ++per[1];
    else ADD_FAILURE() << line;
  }
  EXPECT_EQ(per[0], k_each);
  EXPECT_EQ(per[1], k_each);
}

TEST_F(EventTest, FaultLoopLeavesNoDescriptorAndNoPartialLine) {
  const int fds = test::open_fd_count();
  // Each round fails one call later than the round before. If log_event makes three calls, rounds
  // 1 to 3 hit one each, and round 4 passes untouched and ends the loop.
  for (int n = 1;; ++n) {
    test::FailNth fault(n);
    int rc = log_event("E005", "Restart cgminer", "x", file);
    if (!fault.fired()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(test::open_fd_count(), fds) << "call " << n;
    std::string content = root.read(file);
    // The file is not cleared between rounds, so a partial line left by any of them would be seen
    // here.
    EXPECT_TRUE(content.empty() || content.back() == '\n') << "call " << n;
  }
}

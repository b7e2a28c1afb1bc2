// One-value files: the newline and truncation rules, automatic bases, the
// logged failures, and a fault loop over every I/O call of each function.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include <syslog.h>

#include "support/fault_io.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;

namespace {
struct FilesTest : ::testing::Test {
  void SetUp() override {
    root.activate();
    root.mkdir("/tmp");
  }
  test::TempRoot root;
};
}  // namespace

TEST_F(FilesTest, ReadStrKeepsAllButOneTrailingNewline) {
  // The cut comes before the newline is removed. With max_len 5, "abc\nxyz" is first cut to
  // "abc\n" and then gives "abc".
  struct Case { std::string content; int max_len; std::string text; } cases[] = {
      {"42\n", 16, "42"},
      {"42\n\n", 16, "42\n"},
      {"", 16, ""},
      {"abcdefgh", 5, "abcd"},     // cut at max_len - 1, terminated
      {"abc\nxyz", 5, "abc"},      // the cut text ends in the newline
      {"abcd\n", 5, "abcd"},       // the newline is beyond the cut
      {"ab\n", 4, "ab"},
  };
  for (auto& c : cases) {
    root.write("/tmp/f", c.content);
    char buf[32];
    // Without a terminator from the function, the string built below would run on into the Z
    // bytes.
    std::memset(buf, 'Z', sizeof buf);
    ASSERT_EQ(file_read_str("/tmp/f", buf, c.max_len), 0) << c.content;
    EXPECT_EQ(std::string(buf), c.text) << "content " << testing::PrintToString(c.content);
  }
}

TEST_F(FilesTest, ReadLongUsesAutomaticBase) {
  struct Case { const char* content; int value; } cases[] = {
      {"0x10\n", 16}, {"010", 8}, {"42\n", 42}, {"-7\n", -7}, {"abc", 0}, {"", 0}, {"  12", 12},
  };
  for (auto& c : cases) {
    root.write("/tmp/n", c.content);
    // The preset 99 proves that 0 is stored for text without digits and for an empty file; both
    // count as successful reads.
    int v = 99;
    EXPECT_EQ(file_read_long("/tmp/n", &v), 0) << c.content;
    EXPECT_EQ(v, c.value) << c.content;
  }
  root.write("/tmp/n", "-3\n");
  // Here -1 stands for a negative value as well as for a file that cannot be read, while 0 is
  // accepted.
  EXPECT_EQ(file_read_positive_long("/tmp/n"), -1);
  root.write("/tmp/n", "0\n");
  EXPECT_EQ(file_read_positive_long("/tmp/n"), 0);
  EXPECT_EQ(file_read_positive_long("/tmp/missing"), -1);
}

TEST_F(FilesTest, WriteNeverTruncatesAndCreates0644) {
  root.write("/tmp/v", "123456\n");
  EXPECT_EQ(file_write_long("/tmp/v", 7), 2);
  // Two bytes, the digit and its newline, replace "12"; the other five stay.
  EXPECT_EQ(root.read("/tmp/v"), "7\n3456\n");
  EXPECT_EQ(file_write_str("/tmp/v", "ab\0cd", 3), 3);
  // The three bytes, zero included, replace "7", the newline and "3". The literal is split because
  // "\045" would be read as one octal escape, and the length is given because the text contains a
  // zero byte.
  EXPECT_EQ(root.read("/tmp/v"), std::string("ab\0" "456\n", 7));
  ::umask(022);
  EXPECT_EQ(file_write("/tmp/new", "x", 1), 1);
  struct stat st {};
  // stat is a plain system call and knows nothing of the temporary root, so it needs the real
  // path.
  ASSERT_EQ(::stat(root.path("/tmp/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(file_write("/nodir/x", "x", 1), -1);
}

TEST_F(FilesTest, ReadIsOneReadOfAtMostLen) {
  root.write("/tmp/r", "hello world");
  char buf[8] = {};
  EXPECT_EQ(file_read("/tmp/r", buf, 5), 5);
  // The length is passed because file_read returns a count and is not expected to terminate the
  // text.
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(file_read("/tmp/r", buf, 0), 0);
  EXPECT_EQ(file_read(nullptr, buf, 5), -1);
  EXPECT_EQ(file_read_str("/tmp/r", buf, 0), -1) << "no room for the terminator";
}

TEST_F(FilesTest, ExistenceTests) {
  root.write("/tmp/d/f", "");
  EXPECT_EQ(file_exist("/tmp/d/f"), 1);
  // file_exist accepts directories too; dir_exist below accepts nothing else. The directory /tmp/d
  // came into being with the write of the file in it.
  EXPECT_EQ(file_exist("/tmp/d"), 1);
  EXPECT_EQ(file_exist("/tmp/none"), 0);
  EXPECT_EQ(dir_exist("/tmp/d"), 1);
  EXPECT_EQ(dir_exist("/tmp/d/f"), 0);
  EXPECT_EQ(dir_exist("/tmp/none"), 0);
  EXPECT_EQ(file_exist(nullptr), 0);
}

TEST_F(FilesTest, LogToFileAppendsTextUnchanged) {
  EXPECT_EQ(log_to_file("/tmp/l", "a=%d", 1), 0);
  EXPECT_EQ(log_to_file("/tmp/l", "|%s|\n", "b"), 0);
  // No newline is added between the calls, so the caller has to supply the line ends.
  EXPECT_EQ(root.read("/tmp/l"), "a=1|b|\n");
  EXPECT_EQ(log_to_file("/nodir/l", "x"), -1);
  std::string big(5000, 'q');
  EXPECT_EQ(log_to_file("/tmp/big", "%s", big.c_str()), 0);
  EXPECT_EQ(root.read("/tmp/big"), big) << "long text is not cut";
}

TEST_F(FilesTest, FailuresAreLoggedWithThePath) {
  root.write("/tmp/dir/x", "");
  // The capture starts after the set-up, so the count at the end covers just the three failing
  // calls, one record each.
  test::LogCapture log;
  int v;
  EXPECT_EQ(file_read_long("/tmp/missing", &v), -1);
  EXPECT_EQ(file_write("/nodir/f", "x", 1), -1);
  char buf[4];
  EXPECT_EQ(file_read("/tmp/dir", buf, sizeof buf), -1);  // a directory opens but cannot be read
  EXPECT_TRUE(log.has(LOG_ERR, "Failed to open file: /tmp/missing"));
  EXPECT_TRUE(log.has(LOG_ERR, "Failed to open file: /nodir/f"));
  EXPECT_TRUE(log.has(LOG_ERR, "Failed to read file: /tmp/dir"));
  EXPECT_EQ(log.records().size(), 3u);
}

TEST_F(FilesTest, FaultLoopsLeakNothingAndReportFailure) {
  const int fds = test::open_fd_count();
  root.write("/tmp/f", "5\n");
  // Each entry is true only for complete success. The write puts back the same "5\n", so it leaves
  // the file as the read entry expects it.
  struct Op { const char* name; std::function<bool()> call; } ops[] = {
      {"file_read_long", [] { int v; return file_read_long("/tmp/f", &v) == 0 && v == 5; }},
      {"file_write_long", [] { return file_write_long("/tmp/f", 5) == 2; }},
      {"log_to_file", [] { return log_to_file("/tmp/l", "x\n") == 0; }},
  };
  for (auto& op : ops) {
    for (int n = 1;; ++n) {
      test::FailNth fault(n);
      bool ok = op.call();
      // The fault did not fire, so n is beyond the last call the operation makes: this was a
      // normal run, and it must succeed.
      if (!fault.fired()) {
        EXPECT_TRUE(ok) << op.name;
        break;
      }
      // A failed close still releases the descriptor and the data went out.
      if (n < fault.calls()) {
        EXPECT_FALSE(ok) << op.name << " call " << n;
      }
      EXPECT_EQ(test::open_fd_count(), fds) << op.name << " call " << n;
    }
  }
}

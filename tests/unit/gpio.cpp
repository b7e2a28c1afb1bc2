// GPIO lines over a simulated /sys/class/gpio: the exported test, the exact
// bytes of each write, reads, and the logged failure of a line that is not
// exported.
#include <gtest/gtest.h>

#include <string>

#include <syslog.h>

#include "support/fault_io.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;

namespace {
struct GpioTest : ::testing::Test {
  void SetUp() override {
    root.activate();
    root.write("/sys/class/gpio/export", "");
    root.write("/sys/class/gpio/unexport", "");
    root.write("/sys/class/gpio/gpio5/direction", "");
    root.write("/sys/class/gpio/gpio5/value", "");
  }
  test::TempRoot root;
};
}  // namespace

TEST_F(GpioTest, ExportAndUnexportOnlyWhenNeeded) {
  EXPECT_EQ(gpio_export(5), 0) << "already exported";
  EXPECT_EQ(root.read("/sys/class/gpio/export"), "");
  // Success returns the number of bytes written, "17" and the line break, while 0 means there was
  // nothing to do.
  EXPECT_EQ(gpio_export(17), 3);
  EXPECT_EQ(root.read("/sys/class/gpio/export"), "17\n");
  EXPECT_EQ(gpio_unexport(17), 0) << "not exported";
  EXPECT_EQ(root.read("/sys/class/gpio/unexport"), "");
  EXPECT_EQ(gpio_unexport(5), 2);
  EXPECT_EQ(root.read("/sys/class/gpio/unexport"), "5\n");
}

TEST_F(GpioTest, WritesCarryTheExactBytes) {
  // The direction is written with its terminating NUL, so "out" makes 4 bytes. The contents are
  // built with an explicit length because a plain literal would lose that NUL.
  struct Case { const char* dir; int bytes; std::string content; } dirs[] = {
      {"out", 4, std::string("out\0", 4)},
      {"in", 3, std::string("in\0", 3)},
  };
  for (auto& c : dirs) {
    // Emptying the file first ensures that the content compared comes from this write alone.
    root.write("/sys/class/gpio/gpio5/direction", "");
    EXPECT_EQ(gpio_set_dir(5, c.dir), c.bytes) << c.dir;
    EXPECT_EQ(root.read("/sys/class/gpio/gpio5/direction"), c.content) << c.dir;
  }
  // The setter does not limit values to 0 and 1; it writes any integer in decimal.
  struct Value { int value; int bytes; std::string content; } values[] = {
      {1, 2, "1\n"}, {0, 2, "0\n"}, {10, 3, "10\n"}, {-1, 3, "-1\n"},
  };
  for (auto& v : values) {
    root.write("/sys/class/gpio/gpio5/value", "");
    EXPECT_EQ(gpio_set_value(5, v.value), v.bytes) << v.value;
    EXPECT_EQ(root.read("/sys/class/gpio/gpio5/value"), v.content) << v.value;
  }
  EXPECT_EQ(gpio_set_dir(5, nullptr), -1);
}

TEST_F(GpioTest, ReadsTheValue) {
  // The line break is optional. A stored -1 reads the same as the -1 returned for a failed read,
  // so the result alone cannot tell them apart.
  struct Case { const char* content; int value; } cases[] = {
      {"1\n", 1}, {"0\n", 0}, {"0", 0}, {"-1\n", -1},
  };
  for (auto& c : cases) {
    root.write("/sys/class/gpio/gpio5/value", c.content);
    EXPECT_EQ(gpio_get_value(5), c.value) << c.content;
  }
}

TEST_F(GpioTest, LineNotExportedFailsAtTheOpenAndIsLogged) {
  test::LogCapture log;
  EXPECT_EQ(gpio_get_value(9), -1);
  EXPECT_TRUE(log.has(LOG_ERR, "Failed to open file: /sys/class/gpio/gpio9/value"));
  EXPECT_EQ(gpio_set_value(9, 1), -1);
  EXPECT_EQ(gpio_set_dir(9, "out"), -1);
  EXPECT_TRUE(log.has(LOG_ERR, "Failed to open file: /sys/class/gpio//gpio9/direction"));
  // Three failed calls leave exactly three records, so each failure is logged once.
  EXPECT_EQ(log.records().size(), 3u);
}

TEST_F(GpioTest, FaultLoopLeaksNoDescriptor) {
  const int fds = test::open_fd_count();
  // Each round makes the next I/O call fail, one position further on. The loop ends when n exceeds
  // the number of calls made, the fault does not fire and both functions succeed.
  for (int n = 1;; ++n) {
    test::FailNth fault(n);
    int rc = gpio_set_value(5, 1);
    int v = gpio_get_value(5);
    if (!fault.fired()) {
      EXPECT_EQ(rc, 2);
      EXPECT_EQ(v, 1);
      break;
    }
    EXPECT_EQ(test::open_fd_count(), fds) << "call " << n;
  }
}

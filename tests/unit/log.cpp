// _log and _assert: the records, the banner on standard output, and the end
// of the process by the quit signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "support/child_log.h"
#include "support/log_capture.h"
#include "velkor.h"

using namespace velkor;

TEST(Log, OneRecordWithThePriority) {
  test::LogCapture log;
  _log(LOG_ERR, "value %d of %s", 7, "x");
  _log(LOG_DEBUG | LOG_DAEMON, "with facility");
  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_TRUE(log.has(LOG_ERR, "value 7 of x"));
  EXPECT_TRUE(log.has(LOG_DEBUG, "with facility"));
}

TEST(Log, AssertLogsPrintsTheBannerAndQuits) {
  test::Captured c = test::capture_log([] {
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);  // no core file of the test on the host
    ::dup2(2, 1);                     // the banner goes to standard output
    _assert("main_loop", 42, "fd >= 0", "%s", "");
  });
  EXPECT_EQ(c.status, 128 + SIGQUIT);
  for (const char* want : {"=================Assert=================\n", "main_loop-42:(fd >= 0)\n",
                           "========================================\n"})
    EXPECT_NE(c.err.find(want), std::string::npos) << want << c.err;
  // Standard output: banner, location line, the (empty) message, closing rule.
  EXPECT_NE(c.err.find("=================Assert=================\nmain_loop-42:(fd >= 0)\n\n"
                       "========================================\n"),
            std::string::npos)
      << c.err;
}

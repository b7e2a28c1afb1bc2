// security_check against manifests in a temporary root: every listed file
// must be present with its SHA-256; the first mismatch fails the check and is
// logged; I/O failures at any step fail it without leaking a descriptor.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "support/fault_io.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;

namespace {

// SHA-256 of "abc" and of the empty text (FIPS 180-2 and the common vector).
const std::string k_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string k_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class SecurityCheck : public testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    root.write("/usr/bin/tool", "abc");
    root.write("/etc/empty.key", "");
  }
  void manifest(const std::string& text) { root.write("/etc/velkor.manifest", text); }
  std::string good() const { return k_abc + "  /usr/bin/tool\n" + k_empty + "  /etc/empty.key\n"; }

  test::TempRoot root;
  test::LogCapture log;
};

TEST_F(SecurityCheck, AllFilesMatch) {
  manifest(good());
  EXPECT_EQ(security_check(), 0) << log.text();
  EXPECT_TRUE(log.empty()) << log.text();
  manifest(k_abc + " */usr/bin/tool");  // sha256sum's binary marker, no final newline
  EXPECT_EQ(security_check(), 0) << log.text();
}

TEST_F(SecurityCheck, FirstMismatchFailsAndIsLogged) {
  manifest(good());
  root.write("/usr/bin/tool", "abd");
  EXPECT_EQ(security_check(), -1);
  EXPECT_TRUE(log.has(LOG_ERR, "security_check: /usr/bin/tool: SHA-256 differs from the manifest\n"))
      << log.text();
  EXPECT_EQ(log.count("security_check"), 1) << "only the first mismatch";
}

TEST_F(SecurityCheck, BrokenManifestsAndMissingFilesFail) {
  struct Case { const char* what; std::string text; const char* logged; } cases[] = {
      {"no manifest", "", "read /etc/velkor.manifest"},
      {"empty manifest", "\n\n", "lists no file"},
      {"missing file", k_abc + "  /usr/bin/gone\n", "/usr/bin/gone: No such file"},
      {"upper-case digest", "BA7816BF" + k_abc.substr(8) + "  /usr/bin/tool\n", "malformed line"},
      {"short digest", k_abc.substr(1) + "  /usr/bin/tool\n", "malformed line"},
      {"one space", k_abc + " /usr/bin/tool\n", "malformed line"},
      {"no path", k_abc + "  \n", "malformed line"},
      {"relative path", k_abc + "  usr/bin/tool\n", "not an absolute path"},
      {"good line then bad one", good() + "junk\n", "malformed line \"junk\""},
  };
  for (const auto& c : cases) {
    log.clear();
    if (c.text.empty()) std::remove(root.path("/etc/velkor.manifest").c_str());
    else manifest(c.text);
    EXPECT_EQ(security_check(), -1) << c.what;
    EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << log.text();
  }
}

// A failed close of a file only read changes nothing verified, so only opens
// and reads are failed.
TEST_F(SecurityCheck, EveryFailedOpenOrReadFailsTheCheckWithoutLeaks) {
  manifest(good());
  const int fds = test::open_fd_count();
  for (int n = 1;; ++n) {
    test::FailNth fault(n, test::FAULT_OPEN | test::FAULT_READ);
    const int rc = security_check();
    if (!fault.fired()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, -1) << "call " << n;
    EXPECT_EQ(test::open_fd_count(), fds) << "call " << n;
  }
}

}  // namespace

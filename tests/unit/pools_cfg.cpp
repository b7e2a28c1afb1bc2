// The pools record over small /etc/config/pools fixtures.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using velkor::test::LogCapture;
using velkor::test::TempRoot;

namespace {

// Each test writes a small UCI text into a temporary root, calls load_pools_cfg and checks the
// global g_pools_cfg and the captured log. The record outlives a load, so tests load repeatedly to
// see what is replaced: pool entries are overwritten even by a failing load, while the coin
// changes only if some pool has both url and user. Pools are numbered from 1 in the file but from
// 0 in the record, so pool2 is index 1. Passwords are stored but must not appear in the log.
std::string pools_file(const std::map<std::string, std::string>& o) {
  std::string out = "config pools 'default'\n";
  // The map orders the options by key, whatever order the test lists them in. Values are not
  // escaped and so must not contain a single quote.
  for (const auto& [k, v] : o) out += "\toption " + k + " '" + v + "'\n";
  return out + "\n";
}

// Finds a part of a record's text at any log level, as needed to show that something is absent.
bool logged_anywhere(const LogCapture& log, const std::string& text) {
  for (const auto& r : log.records())
    if (r.text.find(text) != std::string::npos) return true;
  return false;
}

class PoolsCfg : public ::testing::Test {
 protected:
  void SetUp() override { root.activate(); }
  TempRoot root;
};

}  // namespace

TEST_F(PoolsCfg, OnePoolWithUrlAndUserIsEnough) {
  root.write("/etc/config/pools", pools_file({{"pool1url", "stratum+tcp://a:3333"},
                                              {"pool2url", "stratum+tcp://b:3333"},
                                              {"pool2user", "w.2"},
                                              {"pool2pw", "s3cret-pw"},
                                              {"coin_type", "BTC"}}));
  LogCapture log;
  EXPECT_EQ(load_pools_cfg(), 0);
  EXPECT_STREQ(g_pools_cfg.url[0], "stratum+tcp://a:3333") << "kept although the pool is not usable";
  // A missing option gives a null pointer, not an empty string.
  EXPECT_EQ(g_pools_cfg.user[0], nullptr);
  EXPECT_STREQ(g_pools_cfg.user[1], "w.2");
  EXPECT_STREQ(g_pools_cfg.pw[1], "s3cret-pw");
  EXPECT_EQ(g_pools_cfg.url[2], nullptr);
  EXPECT_STREQ(g_pools_cfg.coin_type, "BTC");
  EXPECT_TRUE(log.has(LOG_NOTICE, "=================load_pools_cfg==============="));
  EXPECT_TRUE(log.has(LOG_NOTICE, "pool2: url=stratum+tcp://b:3333 user=w.2"));
  EXPECT_TRUE(log.has(LOG_NOTICE, "coin_type: BTC"));
  EXPECT_TRUE(log.has(LOG_NOTICE, "==================================="));
  // Searching for only the start of the password also finds a shortened one.
  EXPECT_FALSE(logged_anywhere(log, "s3cret")) << "no password in the log";

  // A later load clears what the file no longer holds.
  root.write("/etc/config/pools", pools_file({{"pool3url", "u3"}, {"pool3user", "w3"}, {"pool3pw", "p3"}}));
  // A fresh capture keeps the records of the first load out of the checks below.
  LogCapture log2;
  EXPECT_EQ(load_pools_cfg(), 0);
  for (int i : {0, 1}) {
    EXPECT_EQ(g_pools_cfg.url[i], nullptr);
    EXPECT_EQ(g_pools_cfg.user[i], nullptr);
    EXPECT_EQ(g_pools_cfg.pw[i], nullptr);
  }
  EXPECT_STREQ(g_pools_cfg.pw[2], "p3");
  // Without a coin_type option the text is exactly "UNKNOW", in the record as in the log.
  EXPECT_STREQ(g_pools_cfg.coin_type, "UNKNOW");
  EXPECT_TRUE(log2.has(LOG_NOTICE, "coin_type: UNKNOW"));
  EXPECT_FALSE(logged_anywhere(log2, "p3"));
  EXPECT_EQ(load_pools_cfg(), 0) << "the constant coin text is replaced without being freed";
  EXPECT_EQ(g_pools_cfg.is_security_mode, 0);
}

TEST_F(PoolsCfg, NoUsablePoolLeavesTheCoinUnchanged) {
  root.write("/etc/config/pools", pools_file({{"pool1url", "u1"}, {"pool1user", "w1"}, {"coin_type", "LTC"}}));
  // This load must succeed, as it sets the coin LTC; the cases below offer BTC or no coin, so a
  // value taken from a failing load would show.
  ASSERT_EQ(load_pools_cfg(), 0);
  struct Case {
    const char* what;
    std::string file;  // empty: no file
  } cases[] = {
      {"url without user", pools_file({{"pool1url", "u1"}, {"pool1pw", "pw1"}, {"coin_type", "BTC"}})},
      {"user without url", pools_file({{"pool2user", "w2"}, {"coin_type", "BTC"}})},
      {"other section", "config pools 'other'\n\toption pool1url 'u1'\n\toption pool1user 'w1'\n"},
      {"not UCI", "[default]\npool1url = u1\npool1user = w1\n"},
      {"no file", ""},
  };
  for (const auto& c : cases) {
    // An empty text stands for a file that is really missing, not for an empty file.
    if (c.file.empty()) velkor::test::remove_tree(root.path("/etc/config"));
    else root.write("/etc/config/pools", c.file);
    LogCapture log;
    EXPECT_EQ(load_pools_cfg(), -1) << c.what;
    EXPECT_TRUE(log.has(LOG_ERR, "No valid pool url and user")) << c.what;
    EXPECT_STREQ(g_pools_cfg.coin_type, "LTC") << c.what;
    EXPECT_FALSE(logged_anywhere(log, "pw1")) << c.what;
  }
  EXPECT_EQ(g_pools_cfg.url[0], nullptr) << "entries are overwritten also on failure";
}

TEST_F(PoolsCfg, LongValuesAreKeptWhole) {
  // The url is 14 + 4000 + 5 = 4019 characters long, and the full comparison below would reveal a
  // cut at any smaller size.
  const std::string url = "stratum+tcp://" + std::string(4000, 'a') + ":3333";
  root.write("/etc/config/pools", pools_file({{"pool1url", url}, {"pool1user", std::string(2000, 'w')},
                                              {"coin_type", std::string(1000, 'C')}}));
  ASSERT_EQ(load_pools_cfg(), 0);
  EXPECT_EQ(std::string(g_pools_cfg.url[0]), url);
  EXPECT_EQ(std::string(g_pools_cfg.coin_type), std::string(1000, 'C'));
}

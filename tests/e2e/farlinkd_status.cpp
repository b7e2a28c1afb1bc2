// farlinkd's device status (19) and device information (1) against the
// simulated appliance: the parts of the reply from the report programs, the
// MAC pipeline, the switches and accounts, the error-code directory (empty,
// visible and hidden codes), the mining texts with three and with two hash
// boards and with a mining process that does not answer, the pool
// configuration, concurrent requests, and farlink's readable and JSON views.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "support/sim_farlinkd.h"

using namespace velkor::test;
using namespace std::chrono_literals;

namespace {
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// The part of a device status from "SUMMARY" on.
std::string mining(const std::string& data) {
  size_t at = data.find("SUMMARY");
  return at == std::string::npos ? std::string() : data.substr(at);
}

const char* EMPTY_SLOT =
    "ASC=,Slot=,MHS av=,Chip Frequency=,Effective Chips=,Last Valid Work=,PCB SN=|";
}  // namespace

TEST(FarlinkdStatus, DeviceStatusPartsAndErrorCodes) {
  SimFarlinkd f;
  ASSERT_TRUE(f.wait_for_miner()) << f.daemon().log();
  auto r = f.request(19);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.auth_len, 0);
  EXPECT_EQ(r->head.data_len, r->data.size());
  auto parts = split(r->data.substr(0, r->data.find("SUMMARY")), '#');
  ASSERT_EQ(parts.size(), 6u) << r->data;
  EXPECT_EQ(parts[0].substr(0, 20), f.root().read("/tmp/miner-info").substr(0, 20));
  EXPECT_EQ(parts[1], "C0:4A:00:5E:12:34");
  EXPECT_TRUE(parts[2].starts_with("psu=common")) << parts[2];
  EXPECT_EQ(parts[3], "web_pool=0,sshd=0");
  EXPECT_EQ(parts[4], "super=255 admin=2 operator=1 guest=0");
  EXPECT_EQ(parts[5], "");
  // No error-code directory: no codes and no counts.
  EXPECT_TRUE(mining(r->data).starts_with("SUMMARY,Elapsed=")) << r->data;
  for (auto journalled : {"miner-report", " ifconfig", "psu-report", "cgminer-api -o summary",
                          "cgminer-api -o edevs", "cgminer-api -o pools"})
    EXPECT_FALSE(f.journal_lines(journalled).empty()) << journalled;

  // An empty directory.
  f.root().mkdir("/tmp/error_code");
  r = f.request(19);
  ASSERT_TRUE(r);
  EXPECT_TRUE(mining(r->data).starts_with("SUMMARY,Error Code Count=0,Factory Error Code Count=0,"
                                          "Elapsed="))
      << r->data;
  // Visible and hidden codes; a subdirectory and an empty file add nothing.
  f.root().write("/tmp/error_code/203", "2024-01-01 09:00:00|1|203|old\n2024-01-01 10:00:00|0|203|reason\n");
  f.root().write("/tmp/error_code/.204", "2024-01-01 10:00:00|0|204|hidden\n");
  f.root().write("/tmp/error_code/600", "2024-01-01 10:00:00|1|600|factory\n");
  f.root().write("/tmp/error_code/700", "");
  f.root().mkdir("/tmp/error_code/320");
  r = f.request(19);
  ASSERT_TRUE(r);
  std::string m = mining(r->data);
  EXPECT_TRUE(has(m, ",Error Code 0=203")) << m;
  EXPECT_TRUE(has(m, ",Factory Error Code 0=600")) << m;
  EXPECT_FALSE(has(m, "204")) << m;
  EXPECT_TRUE(has(m, ",Error Code Count=1,Factory Error Code Count=1,Elapsed=")) << m;
  // Three boards, their groups, and the pools.
  EXPECT_TRUE(has(m, "EDEVS,Msg=3 ASC(s)|ASC=0,Slot=0,MHS av=")) << m;
  EXPECT_TRUE(has(m, "PCB SN=PCB20A1002|POOLS,Msg=3 Pool(s)|POOL=0,URL=stratum+tcp://pool-a.example.net:3333,"
                     "User=velkor.rig1,Stratum Active=true|"))
      << m;
  EXPECT_FALSE(has(r->data, "\n")) << "values end at their section";

  // The switches.
  f.root().write("/tmp/sshd_on", "");
  f.root().write("/etc/config/miner_setting", "config miner_setting 'web'\n\toption pools_switch '1'\n");
  r = f.request(19);
  ASSERT_TRUE(r);
  EXPECT_TRUE(has(r->data, "#web_pool=1,sshd=1#")) << r->data;
}

TEST(FarlinkdStatus, TwoBoardsAndAMiningProcessThatDoesNotAnswer) {
  SimFarlinkd f({"--boards", "2"});
  ASSERT_TRUE(f.wait_for_miner()) << f.daemon().log();
  auto r = f.request(19);
  ASSERT_TRUE(r);
  std::string m = mining(r->data);
  size_t edevs = m.find("EDEVS"), pools = m.find("POOLS");
  ASSERT_NE(edevs, std::string::npos);
  std::string groups = m.substr(edevs, pools - edevs);
  EXPECT_EQ(split(groups, '|').size(), 5u) << "status, three groups, end: " << groups;
  EXPECT_TRUE(groups.ends_with(std::string("PCB SN=PCB20A1001|") + EMPTY_SLOT)) << groups;

  // The client prints nothing while the mining process has lost its API:
  // the mining texts are dropped, SUMMARY included.
  ASSERT_EQ(f.board().inject({"miner-hang"}), 0);  // its API thread ends a moment later
  EXPECT_TRUE(eventually(
      [&] {
        r = f.request(19);
        return r && r->data.ends_with("#") && !has(r->data, "SUMMARY");
      },
      30s))  // a loaded machine may take a while to end the API thread
      << (r ? r->data : "no reply");

  // A client that answers without "STATUS=S": SUMMARY keeps its error
  // counts, EDEVS and POOLS are left out.
  f.root().mkdir("/tmp/error_code");
  f.root().write("/sim/bin/cgminer-api", "#!/bin/sh\necho 'STATUS=E,When=1,Code=14,Msg=Invalid command|'\n");
  ::chmod(f.root().path("/sim/bin/cgminer-api").c_str(), 0755);
  r = f.request(19);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->data.ends_with("#SUMMARY,Error Code Count=0,Factory Error Code Count=0")) << r->data;
}

TEST(FarlinkdStatus, DeviceInformationAndPoolConfiguration) {
  SimFarlinkd f({}, false);
  auto r = f.request(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.auth_len, 0);
  auto parts = split(r->data, '|');
  ASSERT_EQ(parts.size(), 6u) << r->data;
  EXPECT_EQ(parts[1], "C0:4A:00:5E:12:34");
  EXPECT_EQ(parts[3], "web_pool=0,sshd=0");
  EXPECT_EQ(parts[5],
            "stratum+tcp://pool-a.example.net:3333#velkor.rig1#x#stratum+tcp://pool-b.example.net:3333#"
            "velkor.rig1#x#stratum+tcp://pool-c.example.net:443#velkor.rig1#x#");
  EXPECT_EQ(f.journal_lines("uci get pools.default.pool").size(), 9u);
  EXPECT_FALSE(has(r->data, "SUMMARY"));
  // A pool without its worker keeps the password in its place.
  f.root().write("/etc/config/pools",
                 "config pools 'default'\n\toption pool2url 'u2'\n\toption pool2pw 'p2'\n");
  r = f.request(1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->data.ends_with("|###u2##p2####")) << r->data;
  // No pools configured: nine "#".
  f.root().write("/etc/config/pools", "config pools 'default'\n\toption coin_type 'BTC'\n");
  r = f.request(1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->data.ends_with("|#########")) << r->data;

  // A miner report larger than the reply area fills it and no more.
  f.root().write("/sim/bin/miner-report",
                 "#!/bin/sh\nhead -c 5000 /dev/zero | tr '\\0' A > \"$VELKOR_ROOT/tmp/miner-info\"\n");
  ::chmod(f.root().path("/sim/bin/miner-report").c_str(), 0755);
  for (uint32_t code : {1u, 19u}) {
    r = f.request(code);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.data_len, 4096) << code;
    EXPECT_EQ(r->data, std::string(4096, 'A')) << code;
  }
}

TEST(FarlinkdStatus, ConcurrentRequestsAreServedOneAfterTheOther) {
  SimFarlinkd f;
  ASSERT_TRUE(f.wait_for_miner()) << f.daemon().log();
  f.clear_journal();
  std::vector<std::future<std::optional<wire_reply>>> replies;
  for (int i = 0; i < 4; ++i)
    replies.push_back(std::async(std::launch::async, [&] { return f.request(19); }));
  for (auto& fut : replies) {
    auto r = fut.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(split(r->data.substr(0, r->data.find("SUMMARY")), '#').size(), 6u) << r->data;
    EXPECT_TRUE(has(r->data, "EDEVS,Msg=3 ASC(s)|") && has(r->data, "POOLS,Msg=3 Pool(s)|")) << r->data;
  }
  // The programs of one request run as one block, never mixed with another's.
  const std::vector<std::string> order = {"miner-report", "ifconfig", "psu-report", "-o summary",
                                          "-o edevs", "-o pools"};
  std::vector<std::string> seen;
  for (const auto& line : f.journal_lines())
    for (const auto& program : order)
      if (has(line, program)) seen.push_back(program);
  ASSERT_EQ(seen.size(), 4 * order.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], order[i % order.size()]) << i;
}

TEST(FarlinkdStatus, FarlinkShowsTheReports) {
  SimFarlinkd f({"--boards", "2"});
  ASSERT_TRUE(f.wait_for_miner()) << f.daemon().log();
  f.root().write("/tmp/error_code/203", "2024-01-01 10:00:00|0|203|reason\n");
  auto out = f.farlink({"-P", "super", "status"});
  EXPECT_EQ(out.status, 0) << out.output;
  for (const char* want : {"MAC:       C0:4A:00:5E:12:34", "Switches:  web_pool=0 sshd=0",
                           "Accounts:  super=255 admin=2 operator=1 guest=0", "Errors:    1: 203",
                           "Factory:   0", "Boards: 2 ASC(s)", "PCB20A1001", "Stratum Active",
                           "stratum+tcp://pool-a.example.net:3333"})
    EXPECT_TRUE(has(out.output, want)) << want << "\n" << out.output;
  EXPECT_FALSE(has(out.output, "Error Code")) << "codes are shown apart from the summary";
  auto json = f.farlink({"-P", "super", "--json", "status"});
  for (const char* want : {"\"errors\":{\"count\":1,\"codes\":[\"203\"],\"factory_count\":0",
                           "\"boards\":[{\"ASC\":\"0\",\"Slot\":\"0\"", "\"mac\":\"C0:4A:00:5E:12:34\"",
                           "\"accounts\":{\"super\":\"255\"", "\"Stratum Active\":\"true\""})
    EXPECT_TRUE(has(json.output, want)) << want << "\n" << json.output;
  auto info = f.farlink({"-P", "super", "--json", "info"});
  EXPECT_TRUE(has(info.output, "\"pools\":[{\"Pool\":\"1\",\"URL\":\"stratum+tcp://pool-a.example.net:3333\""))
      << info.output;
}

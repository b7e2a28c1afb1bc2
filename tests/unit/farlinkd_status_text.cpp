// The texts of farlinkd's status replies from canned inputs: the field copy
// rule, the error-code part, SUMMARY with and without an answering mining
// process, the EDEVS and POOLS groups (absent boards included), the space
// of the reply area, and the pool configuration of device information.
#include <gtest/gtest.h>

#include "remote/status_text.h"

using namespace velkor::farlinkd;

namespace {
// The input order differs from the order of the reply (MHS av stands before Uptime here) and Fan
// Speed In is left out, so the test shows that the reply has a fixed order and keeps a place for a
// missing field.
const std::string SUMMARY_OUT =
    "STATUS=S,When=1,Code=11,Msg=Summary,Description=x|SUMMARY,Elapsed=12,MHS av=100.5,"
    "Uptime=30,Voltage=14.1,Temperature=70,Fan Speed Out=4000,freq_avg=600,Pool Rejected%=0.01,"
    "Power=1900,Chip Data=C20A,Power Fanspeed=3000|\n";

std::string copied(std::string_view key, std::string_view text) {
  std::string out;
  copy_field(out, key, text);
  return out;
}
}  // namespace

// The key is copied along with its value, and its leading comma is part of the match. In the last
// case only the value is cut, from 300 to 256 characters; the key does not count towards that
// limit.
TEST(FarlinkdStatusText, FieldCopy) {
  const std::string long_value(300, 'v');
  struct Case {
    std::string key, text, want;
  } cases[] = {
      {",MHS av=", "A=1,MHS av=5.5,B=2", ",MHS av=5.5"},
      {",MHS av=", "A=1,B=2", ",MHS av="},                       // absent: empty value
      {",B=", "A=1,B=2", ",B=2"},                                // to the end of the text
      {",B=", "A=1,B=2|next=3", ",B=2"},                         // the section ends the value
      {",B=", "A=1,B=2\n", ",B=2"},                              // so does the line end
      {",B=", "A=1,B=,C=3", ",B="},
      {"ASC=", "ASC=0,Slot=0", "ASC=0"},                         // a key without ","
      {",B=", "A=1,B=first,B=second", ",B=first"},               // the first occurrence
      {",B=", "A=1,B=" + long_value, ",B=" + long_value.substr(0, 256)},
  };
  for (const auto& c : cases) EXPECT_EQ(copied(c.key, c.text), c.want) << c.text;
}

TEST(FarlinkdStatusText, ErrorCodes) {
  EXPECT_EQ(error_codes_text({}), ",Error Code Count=0,Factory Error Code Count=0");
  // The second field selects the list: 0 goes to Error Code, 1 to Factory Error Code, and the
  // record with 2 appears in neither. Each list has its own numbering, so 600 is factory code 0
  // although it comes second. The empty record is skipped, repeated bars count as one, so
  // "t||0||320|r" still gives 320, and a code of 40 digits is cut to 31.
  EXPECT_EQ(error_codes_text({"2024-01-01 10:00:00|0|203|reason", "t|1|600|r", "t|2|700|r", "",
                              "t||0||320|r", "t|0|" + std::string(40, '9') + "|r"}),
            ",Error Code 0=203,Factory Error Code 0=600,Error Code 1=320,Error Code 2=" +
                std::string(31, '9') + ",Error Code Count=3,Factory Error Code Count=1");
  // The final line break does not count as the start of another, empty line.
  EXPECT_EQ(last_line("a|0|1|x\nb|1|2|y\n"), "b|1|2|y");
  EXPECT_EQ(last_line("only|0|5"), "only|0|5");
  EXPECT_EQ(last_line(""), "");
}

TEST(FarlinkdStatusText, Summary) {
  const std::string errs = error_codes_text({});
  EXPECT_EQ(summary_text(std::nullopt, errs), "") << "no file";
  EXPECT_EQ(summary_text(std::string(), errs), "") << "empty file";
  // Text without any status is different from no text: the reply still opens with SUMMARY and
  // carries the error-code part, so errors can be seen while mining is down.
  EXPECT_EQ(summary_text(std::string("Socket connect failed\n"), errs), "SUMMARY" + errs)
      << "a mining process that does not answer";
  EXPECT_EQ(summary_text(SUMMARY_OUT, ""),
            "SUMMARY,Elapsed=12,Uptime=30,MHS av=100.5,Voltage=14.1,Temperature=70,Fan Speed In=,"
            "Fan Speed Out=4000,freq_avg=600,Pool Rejected%=0.01,Power=1900,Chip Data=C20A,"
            "Power Fanspeed=3000");
  std::string liquid = SUMMARY_OUT;
  // The two characters that close the section are replaced by the extra fields and the same
  // ending, which puts the liquid cooling fields inside SUMMARY. They are passed on as they stand,
  // closing bar included, while the plain reply above ends without a bar.
  liquid.replace(liquid.find("|\n"), 2, ",Liquid Cooling=true,Pump=2|\n");
  EXPECT_TRUE(summary_text(liquid, "").ends_with("Power Fanspeed=3000,Liquid Cooling=true,Pump=2|"));
  std::string with_nul = "STATUS=S,Elapsed=5";
  // The NUL is appended as a single character because a string literal would end at it. Uptime=9
  // lies behind it, so the reply shows Uptime as empty.
  with_nul += '\0';
  with_nul += ",Uptime=9";
  EXPECT_NE(summary_text(with_nul, "").find(",Uptime=,"), std::string::npos) << "text ends at NUL";
}

TEST(FarlinkdStatusText, EdevsAndPoolsGroups) {
  // The second board lacks most fields and there is no third board, yet the reply must hold three
  // full groups. A reader can therefore find a board by its position.
  const std::string two_boards =
      "STATUS=S,Msg=2 ASC(s),Description=x|ASC=0,Slot=0,MHS av=1,Chip Frequency=600,"
      "Effective Chips=108,Last Valid Work=9,PCB SN=A|ASC=1,Slot=1,MHS av=2|\n";
  EXPECT_EQ(edevs_text(two_boards),
            "EDEVS,Msg=2 ASC(s)|ASC=0,Slot=0,MHS av=1,Chip Frequency=600,Effective Chips=108,"
            "Last Valid Work=9,PCB SN=A|ASC=1,Slot=1,MHS av=2,Chip Frequency=,Effective Chips=,"
            "Last Valid Work=,PCB SN=|ASC=,Slot=,MHS av=,Chip Frequency=,Effective Chips=,"
            "Last Valid Work=,PCB SN=|");
  EXPECT_EQ(edevs_text(std::nullopt), "");
  // An answer with STATUS=E yields no text at all, not a set of empty groups.
  EXPECT_EQ(edevs_text(std::string("STATUS=E,Msg=no|")), "");
  // Repeated bars do not create empty pools: POOL=0 is still the first group after four of them.
  // Status and Stratum URL are in the input but not among the fields copied.
  EXPECT_EQ(pools_text(std::string("STATUS=S,Msg=1 Pool(s)||||POOL=0,URL=u,Status=Alive,User=w,"
                                   "Stratum Active=true,Stratum URL=u|")),
            "POOLS,Msg=1 Pool(s)|POOL=0,URL=u,User=w,Stratum Active=true|"
            "POOL=,URL=,User=,Stratum Active=|POOL=,URL=,User=,Stratum Active=|");
  // A section holds at most 2047 characters: a key beyond that reads empty.
  std::string wide = "STATUS=S,Msg=x|ASC=0," + std::string(2100, 'z') + ",Slot=1|";
  EXPECT_NE(edevs_text(wide).find(",Slot=,"), std::string::npos);
}

TEST(FarlinkdStatusText, ReplyAreaNeverGrowsPastItsEnd) {
  // Ten characters of room: "abcdef" leaves 4, so "12345" is refused whole, "123" fits and leaves
  // 1, and put() cuts "xyz" to "x".
  reply_area area(10);
  area.put("abcdef");
  EXPECT_FALSE(area.put_whole("12345")) << "dropped whole";
  EXPECT_TRUE(area.put_whole("123"));
  area.put("xyz");
  EXPECT_EQ(area.text(), "abcdef123x");
  EXPECT_EQ(area.left(), 0u);
  area.put("more");
  // Nothing always fits, so an empty text succeeds even when the area is full.
  EXPECT_TRUE(area.put_whole(""));
  EXPECT_EQ(area.text().size(), 10u);
}

TEST(FarlinkdStatusText, SwitchesAccountsAndPools) {
  // A switch value of -1 is reported as 0, whereas the account values below are printed as they
  // are, -1 included.
  EXPECT_EQ(switches_text(-1, false), "web_pool=0,sshd=0");
  EXPECT_EQ(switches_text(1, true), "web_pool=1,sshd=1");
  EXPECT_EQ(accounts_text({{{"super", 255}, {"admin", 2}, {"", -1}, {"guest", 0}}}),
            "super=255 admin=2 =-1 guest=0");
  // An empty configuration still has all nine of its separators, so the positions of the fields do
  // not shift.
  EXPECT_EQ(pool_config_text({}), "#########");
  pool_view p = pool_from_lines("stratum+tcp://a:3333\nworker\nx\nextra\n");
  EXPECT_EQ(p.url + "|" + p.user + "|" + p.pw, "stratum+tcp://a:3333|worker|x");
  // The 45 characters beyond the limit of 255 are dropped and do not spill into the user field,
  // which takes the next line.
  p = pool_from_lines(std::string(300, 'u') + "\n\npw\n");
  EXPECT_EQ(p.url, std::string(255, 'u'));
  EXPECT_EQ(p.user, "") << "a missing value keeps its empty line";
  EXPECT_EQ(p.pw, "pw");
  p = pool_from_lines("");
  EXPECT_EQ(p.url + p.user + p.pw, "");
}

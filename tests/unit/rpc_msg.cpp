// RPC messages: requests and replies from and to their JSON text, the two
// JSON lookups, dump_args, and where a message ends in received bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rpc/rpc_internal.h"
#include "support/log_capture.h"
#include "velkor.h"

namespace {

// Tables of JSON text drive the request and reply parsers, and each refused row also names the log
// text it must leave. Parsed records are held in smart pointers that call the matching free
// function, while text from the serializers goes through take, which frees it. Some records are
// written out and parsed back, so both directions must agree. The last tests cover the lookups,
// the argument dump and the scan for a message's end.
struct FmsgFree {
  void operator()(rpc_fmsg_t* f) const { rpc_fmsg_free(f); }
};
struct MsgFree {
  void operator()(rpc_msg_t* m) const { rpc_msg_free(m); }
};
using fmsg_ptr = std::unique_ptr<rpc_fmsg_t, FmsgFree>;
using msg_ptr = std::unique_ptr<rpc_msg_t, MsgFree>;

// Takes ownership of the text: copies it, then frees it. Null becomes "(null)", since building a
// std::string from a null pointer is undefined.
std::string take(char* text) {
  std::string s = text ? text : "(null)";
  std::free(text);
  return s;
}

// Numbers the arguments from 0, so args_json(2) ends in ["0", "1"]}. The tests use it on both
// sides of the limit, with 64 and 65.
std::string args_json(int n) {
  std::string s = R"({"func": "many", "args": [)";
  for (int i = 0; i < n; ++i) s += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
  return s + "]}";
}

TEST(RpcRequest, FromText) {
  struct Case {
    std::string text;
    const char* func;  // nullptr: refused
    std::vector<std::string> args;
    const char* logged;
  };
  // The number in a decode message is the line where parsing failed: 2 for the text broken after
  // its first newline, 1 for "not json". An args value that is not an array counts as no
  // arguments, but a non-string inside the array refuses the whole request.
  const Case cases[] = {
      {R"({"func": "reboot"})", "reboot", {}, nullptr},
      {R"({"func": "set", "args": ["a", "b"]})", "set", {"a", "b"}, nullptr},
      {R"({"func": "f", "args": "x"})", "f", {}, nullptr},
      {R"({"func": "f", "args": []})", "f", {}, nullptr},
      {R"({"func": "f", "args": ["", "grüße"]})", "f", {"", "grüße"}, nullptr},
      {R"({"args": ["a"]})", nullptr, {}, "json key func not found"},
      {R"({"func": 5})", nullptr, {}, "json key func not found"},
      {R"(["func", "f"])", nullptr, {}, "json key func not found"},
      {"{\n\"func\" \"f\"}", nullptr, {}, "rpc_str_to_fmsg: json decode falied(2)"},
      {"not json", nullptr, {}, "rpc_str_to_fmsg: json decode falied(1)"},
      // Our choices where the record cannot hold the request as sent.
      {R"({"func": "f", "args": ["a", 1]})", nullptr, {}, "rpc_str_to_fmsg: args[1] is not a string"},
      {R"({"func": "f", "args": [null]})", nullptr, {}, "args[0] is not a string"},
      {args_json(65), nullptr, {}, "rpc_str_to_fmsg: too many args: 65, at most 64"},
  };
  for (const Case& c : cases) {
    velkor::test::LogCapture log;
    fmsg_ptr f(rpc_str_to_fmsg(c.text.c_str()));
    if (!c.func) {
      EXPECT_EQ(f, nullptr) << c.text;
      EXPECT_TRUE(log.contains(c.logged)) << c.text << "\n" << log.text();
      continue;
    }
    ASSERT_NE(f, nullptr) << c.text;
    EXPECT_STREQ(f->func, c.func);
    ASSERT_EQ(f->argc, static_cast<int>(c.args.size())) << c.text;
    for (int i = 0; i < f->argc; ++i) EXPECT_EQ(f->args[i], c.args[i]) << c.text;
  }
  // The text is a temporary that is gone after this statement, so the checks below also need the
  // record to hold its own copies.
  fmsg_ptr full(rpc_str_to_fmsg(args_json(64).c_str()));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->argc, 64);
  EXPECT_STREQ(full->args[63], "63");
  EXPECT_EQ(rpc_str_to_fmsg(nullptr), nullptr);
}

TEST(RpcRequest, ToTextAndBack) {
  // These records live on the stack and point at literals, so they must not reach rpc_fmsg_free.
  rpc_fmsg_t set{const_cast<char*>("set"), 2, {const_cast<char*>("a"), const_cast<char*>("b")}};
  std::string text = take(rpc_fmsg_to_str(&set));
  EXPECT_EQ(text.rfind("{\n   \"", 0), 0u) << "written with a 3-space indent: " << text;
  EXPECT_NE(text.find("\"func\": \"set\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"args\": ["), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n') << "no terminator after the text";
  fmsg_ptr back(rpc_str_to_fmsg(text.c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->func, "set");
  ASSERT_EQ(back->argc, 2);
  EXPECT_STREQ(back->args[1], "b");

  // A count of 0 leaves the args key out, while a negative count writes an empty array.
  rpc_fmsg_t none{const_cast<char*>("reboot"), 0, {}};
  EXPECT_EQ(take(rpc_fmsg_to_str(&none)).find("args"), std::string::npos);
  rpc_fmsg_t negative{const_cast<char*>("f"), -3, {}};
  EXPECT_NE(take(rpc_fmsg_to_str(&negative)).find("\"args\": []"), std::string::npos);

  velkor::test::LogCapture log;
  rpc_fmsg_t too_many{const_cast<char*>("f"), 65, {}};
  EXPECT_EQ(rpc_fmsg_to_str(&too_many), nullptr) << "never reads past the 64 slots";
  rpc_fmsg_t null_arg{const_cast<char*>("f"), 1, {nullptr}};
  EXPECT_EQ(rpc_fmsg_to_str(&null_arg), nullptr);
  // The byte 0xff occurs in no UTF-8 text, so the name cannot become a JSON string and the result
  // is null.
  rpc_fmsg_t bad_utf8{const_cast<char*>("f\xff"), 0, {}};
  EXPECT_EQ(rpc_fmsg_to_str(&bad_utf8), nullptr);
  EXPECT_EQ(rpc_fmsg_to_str(nullptr), nullptr);
  rpc_fmsg_free(nullptr);
}

TEST(RpcReply, FromText) {
  struct Case {
    const char* text;
    // -1 can mark a refused row because a status of -1 in the text is itself refused;
    // json_object_get_int gives that same -1 for a missing or unusable value.
    int status;  // -1: refused
    const char* msg;
    const char* logged;
  };
  // 4294967296 is 2^32, which would become 0 if cut to 32 bits and so pass for a status of 0.
  const Case cases[] = {
      {R"({"status": 0, "msg": "ok"})", 0, "ok", nullptr},
      {R"({"msg": "big", "status": 7})", 7, "big", nullptr},
      {R"({"status": "0", "msg": "ok"})", -1, nullptr, "rpc_str_to_msg: falied to get json status"},
      {R"({"status": 0})", -1, nullptr, "rpc_str_to_msg: falied to get json msg"},
      {R"({"status": 0, "msg": 1})", -1, nullptr, "falied to get json msg"},
      {R"({"status": -1, "msg": "function not found."})", -1, nullptr, "falied to get json status"},
      {R"({"status": 4294967296, "msg": "wraps"})", -1, nullptr, "falied to get json status"},
      {"{\n\"status\": 0,\n\"msg\" \"x\"}", -1, nullptr, "rpc_str_to_msg: json decode falied(3)"},
      {"{\"status\": 0,\n\"msg\": }", -1, nullptr, "rpc_str_to_msg: json decode falied(2)"},
  };
  for (const Case& c : cases) {
    velkor::test::LogCapture log;
    msg_ptr m(rpc_str_to_msg(c.text));
    if (c.status < 0) {
      EXPECT_EQ(m, nullptr) << c.text;
      EXPECT_TRUE(log.contains(c.logged)) << c.text << "\n" << log.text();
      continue;
    }
    ASSERT_NE(m, nullptr) << c.text;
    EXPECT_EQ(m->status, c.status);
    EXPECT_STREQ(m->msg, c.msg);
  }
  EXPECT_EQ(rpc_str_to_msg(nullptr), nullptr);
  rpc_msg_free(nullptr);
}

TEST(RpcReply, ToText) {
  rpc_msg_t bare{3, nullptr};
  std::string text = take(rpc_msg_to_str(&bare));
  // A null msg leaves its key out. The whole text is compared, so the indent and the absence of a
  // final newline count too.
  EXPECT_EQ(text, "{\n   \"status\": 3\n}");
  rpc_msg_t full{0, const_cast<char*>("done")};
  msg_ptr back(rpc_str_to_msg(take(rpc_msg_to_str(&full)).c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->msg, "done");
  velkor::test::LogCapture log;
  rpc_msg_t bad{0, const_cast<char*>("\xc3")};
  EXPECT_EQ(rpc_msg_to_str(&bad), nullptr) << "not UTF-8: no reply rather than one without text";
}

TEST(RpcJson, Lookups) {
  json_error_t err;
  velkor::rpc::json_ptr doc(json_loads(
      R"({"s": "text", "n": 42, "neg": -1, "big": 3000000000, "f": 1.5, "ns": "7"})", 0, &err));
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(json_object_get_string(doc.get(), "s"), "text");
  EXPECT_EQ(json_object_get_string(doc.get(), "n"), nullptr);
  EXPECT_EQ(json_object_get_string(doc.get(), "missing"), nullptr);
  struct Case {
    // 3000000000 is above the int maximum of 2147483647, 1.5 is not an integer and "7" is not
    // converted, so all three give -1, the same as a missing key or a stored -1.
    const char* key;
    int want;
  } ints[] = {{"n", 42}, {"neg", -1}, {"big", -1}, {"f", -1}, {"ns", -1}, {"missing", -1}};
  for (auto& c : ints) EXPECT_EQ(json_object_get_int(doc.get(), c.key), c.want) << c.key;
  EXPECT_EQ(json_object_get_int(nullptr, "n"), -1);
  EXPECT_EQ(json_object_get_string(doc.get(), nullptr), nullptr);
}

TEST(RpcJson, DumpArgs) {
  char a[] = "x", b[] = "y";
  char* argv[] = {a, b};
  testing::internal::CaptureStdout();
  dump_args("set", 2, argv);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "set: get argc: 2\nset: argv[0]: x\nset: argv[1]: y\n");
}

// Where a message ends in what a receive has taken in so far.
TEST(RpcFrame, Scan) {
  using velkor::rpc::Frame;
  struct Case {
    std::string text;
    Frame::Kind kind;
    size_t value;  // complete: length; incomplete: bytes at least still needed
  };
  // A complete length counts leading white space but nothing after the closing brace: in the
  // fourth row, 3 characters of space and 20 of object make 23. Braces inside strings are ignored.
  // An incomplete row needs one byte per open string, bracket or brace: "[[1," inside an object
  // needs 3. The unfinished word tru adds nothing, and blank text needs 1. Malformed rows report
  // the length of the whole text.
  const Case cases[] = {
      {"{\n   \"status\": 0\n}", Frame::complete, 18},
      {"{\"a\": \"}\"}{\"b\"", Frame::complete, 10},
      {"{\"a\": \"\\\"}\"}", Frame::complete, 12},
      {"\n  {\"a\": [1, {\"b\": 2}]}\n\n", Frame::complete, 23},
      {"{\n   \"status\": 0,\n   \"msg\": \"o", Frame::incomplete, 2},
      {"{\"a\": [[1,", Frame::incomplete, 3},
      {"{\"a\": tru", Frame::incomplete, 1},
      {"{\"a\": \"\\u00", Frame::incomplete, 2},
      {"", Frame::incomplete, 1},
      {"  \n", Frame::incomplete, 1},
      {"not json\n", Frame::malformed, 9},
      {"{garbage\n", Frame::malformed, 9},
      {"{\"a\": 1 x y", Frame::malformed, 11},
  };
  for (const Case& c : cases) {
    Frame f = velkor::rpc::frame_scan(c.text);
    EXPECT_EQ(f.kind, c.kind) << c.text;
    size_t got = f.kind == Frame::incomplete ? f.need : f.len;
    EXPECT_EQ(got, c.value) << c.text;
  }
}

}  // namespace

// The reader and writer of the UCI file syntax: what the configuration
// tools accept reads the same here, what they refuse is refused, and what we
// write reads back unchanged.
#include "uci_ops/uci_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace velkor;

namespace {

// A compact picture of a package: "type/name{opt=value,list=[a|b]}" per
// section, sections separated by blanks; anonymous sections have no name.
std::string show(const uci::package& p) {
  std::string out;
  for (const auto& s : p.sections) {
    if (!out.empty()) out += ' ';
    out += s.type + "/" + s.name + "{";
    for (size_t i = 0; i < s.options.size(); ++i) {
      const auto& o = s.options[i];
      out += (i ? "," : "") + o.name + "=";
      if (!o.is_list) {
        out += o.values[0];
        continue;
      }
      out += "[";
      for (size_t j = 0; j < o.values.size(); ++j) out += (j ? "|" : "") + o.values[j];
      out += "]";
    }
    out += "}";
  }
  return out;
}

std::string parsed(const std::string& text) {
  uci::package p;
  result r = uci::parse(text, p);
  return r ? show(p) : "ERROR";
}

TEST(UciSyntax, ReadsWhatTheToolsAccept) {
  struct Case { const char* text; const char* want; } cases[] = {
      {"", ""},
      {"\n# only a comment\n\n", ""},
      {"package p\nconfig t 'n'\n", "t/n{}"},
      {"config t n\n\toption a 'v'\n", "t/n{a=v}"},
      {"c t n\no a v\nl b x\nl b y\n", "t/n{a=v,b=[x|y]}"},
      {"config\tt\t\"n\"\r\noption a v\r\n", "t/n{a=v}"},
      {"config t\noption a v\nconfig t\noption a w\n", "t/{a=v} t/{a=w}"},
      // quoting
      {"config t n\noption a 'x\\y'\n", "t/n{a=x\\y}"},
      {"config t n\noption a \"x\\y\\n\\\"\"\n", "t/n{a=xyn\"}"},
      {"config t n\noption a 'it'\\''s'\n", "t/n{a=it's}"},
      {"config t n\noption a x\\ y\n", "t/n{a=x y}"},
      {"config t n\noption a a\"b\"'c'\n", "t/n{a=abc}"},
      {"config t n\noption a 'one\ntwo'\n", "t/n{a=one\ntwo}"},
      {"config t n\noption a \"one\\\ntwo\"\n", "t/n{a=onetwo}"},
      {"config t n\noption a 'x#y'\n", "t/n{a=x#y}"},
      // comments and separators
      {"config t n\noption a pass#word\n", "t/n{a=pass}"},
      {"config t n # trailing\noption a v # too\n", "t/n{a=v}"},
      {"config t n\noption a 'b'; option c 'd'\n", "t/n{a=b,c=d}"},
      {"config t n\noption a b ;option c d\n", "t/n{a=b,c=d}"},
      {"config t n\noption a b;option c d\n", "t/n{a=b}"},
      // empty values and duplicates
      {"config t n\noption a v\noption a ''\noption a\n", "t/n{a=v}"},
      {"config t n\nlist l ''\nlist l\n", "t/n{l=[|]}"},
      {"config t n\noption a v\noption b w\noption a z\n", "t/n{a=z,b=w}"},
      {"config t n\noption a old\nlist a new\n", "t/n{a=[old|new]}"},
      {"config t n\nlist a x\noption a s\n", "t/n{a=s}"},
      {"config t n\noption a 1\nconfig u m\nconfig t n\noption b 2\n", "t/n{a=1,b=2} u/m{}"},
      {"config 'odd-type.x' n\n", "odd-type.x/n{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

TEST(UciSyntax, RefusesTheWholeFileOnAnyError) {
  const char* bad[] = {
      "option a b\n",                         // before the first section
      "config t n\noption a-b v\n",           // bad option name
      "config t 'n-1'\n",                     // bad section name
      "config 'a b' n\n",                     // blank in the type
      "config\n",                             // no type
      "config t n x\n",                       // extra argument
      "config t n\noption a b c\n",           // extra argument
      "config t n\nlist\n",                   // no name
      "config t n\nvalue a b\n",              // unknown keyword
      "config t n\noption a 'open\n",         // unterminated quote
      "config t n\noption a \"open\n",        // unterminated quote
      "config t n\noption a 'b';\n",          // ';' ending a line
      "config t n\nconfig u n\n",             // one name, two types
  };
  for (const char* text : bad) EXPECT_EQ(parsed(text), "ERROR") << text;
}

TEST(UciSyntax, WritesTheToolsForm) {
  uci::package p;
  ASSERT_TRUE(uci::parse("config t n\noption a v\nlist l x\nlist l y\nconfig u\noption b w\n", p));
  EXPECT_EQ(uci::serialize(p),
            "\nconfig t 'n'\n\toption a 'v'\n\tlist l 'x'\n\tlist l 'y'\n"
            "\nconfig u\n\toption b 'w'\n\n");
  EXPECT_EQ(uci::serialize(uci::package{}), "\n");
}

TEST(UciSyntax, WrittenValuesReadBackUnchanged) {
  const std::string values[] = {"plain",   "two words", "it's",        "'",      "''\\''",
                                "back\\slash\\", "\"dq\"", "semi;colon", "#hash",  "tab\there",
                                "line\nbreak",  "\r\n",      " lead",       "trail ", "$(x) `y`"};
  uci::package p;
  p.sections.push_back({"odd'type#", "n", {}});
  for (size_t i = 0; i < std::size(values); ++i)
    p.sections[0].options.push_back({"o" + std::to_string(i), false, {values[i]}});
  p.sections[0].options.push_back({"l", true, {"", "x y", "'"}});
  p.sections.push_back({"anon", "", {{"a", false, {"1"}}}});
  uci::package back;
  ASSERT_TRUE(uci::parse(uci::serialize(p), back)) << uci::serialize(p);
  EXPECT_EQ(show(back), show(p));
  EXPECT_EQ(uci::serialize(back), uci::serialize(p)) << "a second round changes nothing";
}

TEST(UciSyntax, Names) {
  EXPECT_TRUE(uci::valid_name("pool1_url"));
  for (const char* bad : {"", "a-b", "a b", "a.b", "ä", "a'"}) EXPECT_FALSE(uci::valid_name(bad)) << bad;
  EXPECT_TRUE(uci::valid_type("fan_runtime.cfg"));
  EXPECT_FALSE(uci::valid_type("a b"));
  EXPECT_FALSE(uci::valid_type(""));
}

// Random packages with values of every byte but NUL survive a write and a
// read; the same generator's texts, cut and mutated, never upset the reader.
TEST(UciSyntax, RandomValuesRoundTripAndMutationsAreSafe) {
  std::mt19937 rng(20261220);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto value = [&] {
    std::string v(static_cast<size_t>(1 + pick(12)), 'x');
    for (char& c : v) c = static_cast<char>(1 + pick(255));
    return v;
  };
  for (int round = 0; round < 300; ++round) {
    uci::package p;
    for (int s = 0, ns = 1 + pick(3); s < ns; ++s) {
      uci::section sec{"t" + std::to_string(pick(3)), pick(4) ? "s" + std::to_string(s) : "", {}};
      for (int o = 0, no = pick(5); o < no; ++o) {
        const bool list = pick(3) == 0;
        uci::option opt{"o" + std::to_string(o), list, {value()}};
        if (list) opt.values.push_back(pick(2) ? value() : "");
        sec.options.push_back(opt);
      }
      p.sections.push_back(sec);
    }
    const std::string text = uci::serialize(p);
    uci::package back;
    ASSERT_TRUE(uci::parse(text, back)) << text;
    ASSERT_EQ(show(back), show(p)) << text;

    std::string bad = text.substr(0, static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)));
    for (int m = 0; m < 4 && !bad.empty(); ++m)
      bad[static_cast<size_t>(pick(static_cast<int>(bad.size())))] = "'\"\\;#\n \tx"[pick(9)];
    (void)uci::parse(bad, back);  // any result, but no crash, hang or overrun
  }
}

}  // namespace

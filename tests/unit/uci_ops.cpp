// The UCI access layer through its C interface, on files below a temporary
// root: getters, setters, list getters, delete, their messages and levels,
// and the atomic save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fault_io.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;

namespace {

// A file as the configuration tools write it, with a list and an
// anonymous section.
constexpr const char* k_pools =
    "\nconfig pools 'default'\n"
    "\toption pool1url 'stratum+tcp://pool.example:3333'\n"
    "\toption pool1user 'worker.1'\n"
    "\toption hex '0x20'\n"
    "\toption oct '017'\n"
    "\toption word 'abc'\n"
    "\toption minus '-1'\n"
    "\tlist servers '10'\n"
    "\tlist servers '0x11'\n"
    "\tlist servers 'a b'\n"
    "\n"
    "config pools\n"
    "\toption anon 'x'\n\n";

// Each test gets its own temporary root and log capture, so file changes and messages do not carry
// over from one test to the next.
class Uci : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    root.write("/etc/config/pools", k_pools);
  }
  std::string get(const char* section, const char* option) {
    char* v = uci_get_option_string("/etc/config/pools", section, "%s", option);
    std::string out = v ? v : "<none>";
    std::free(v);
    return out;
  }
  test::TempRoot root;
  test::LogCapture log;
};

TEST_F(Uci, StringGettersExpandTheNameOnce) {
  // The name is a printf format: pool%durl with 1 becomes pool1url.
  char* v = uci_get_option_string("/etc/config/pools", "default", "pool%durl", 1);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "stratum+tcp://pool.example:3333");
  std::free(v);
  // A name holding a conversion is passed through "%s" and never re-expanded.
  EXPECT_EQ(get("default", "pool%durl"), "<none>");
  EXPECT_TRUE(log.has(LOG_WARNING, "failed to find option pool%durl in file /etc/config/pools\n"));
  EXPECT_EQ(uci_find_option("/etc/config/pools", "default", "pool%duser", 1), 1);
  EXPECT_EQ(uci_find_option("/etc/config/pools", "default", "servers"), 0) << "a list is no string";
  EXPECT_EQ(uci_find_option("/etc/config/pools", "default", "nothing"), 0);
  EXPECT_EQ(uci_find_section("/etc/config/pools", "default"), 1);
  EXPECT_EQ(uci_find_section("/etc/config/pools", "other"), 0);
  // A file that does not exist gives the same 0 as a missing section, so callers cannot tell the
  // two apart from the result.
  EXPECT_EQ(uci_find_section("/etc/config/missing", "default"), 0);
}

TEST_F(Uci, NumbersUseAutomaticBase) {
  // The prefix picks the base: 0x20 is 32 and 017 is octal 15. Text without digits gives 0, while
  // a missing option or a list gives -1, the same result as a stored -1, so -1 alone does not
  // prove that the option is absent.
  struct Case { const char* option; long want; } cases[] = {
      {"hex", 32}, {"oct", 15}, {"word", 0}, {"minus", -1}, {"nothing", -1}, {"servers", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(uci_get_option_long("/etc/config/pools", "default", "%s", c.option), c.want) << c.option;
  EXPECT_TRUE(log.has(LOG_WARNING, "failed to find option servers in file /etc/config/pools\n"));
}

TEST_F(Uci, MissingFileAndSectionMessages) {
  // Two getters share the lookup result but differ in their reporting: the plain one stays silent
  // when the file is missing, the one with the leading underscore logs an error.
  EXPECT_EQ(uci_get_option_string("/etc/config/missing", "default", "a"), nullptr);
  EXPECT_EQ(uci_get_option_long("/etc/config/missing", "default", "a"), -1);
  EXPECT_TRUE(log.empty()) << "the quiet getter says nothing about a missing file";
  EXPECT_EQ(_uci_get_option_string("/etc/config/missing", "default", "a"), nullptr);
  EXPECT_TRUE(log.has(LOG_ERR, "failed to load config: /etc/config/missing\n"));
  log.clear();
  EXPECT_EQ(uci_get_option_string("/etc/config/pools", "other", "a"), nullptr);
  // The level falls with the gravity of the miss: LOG_ERR for a file that does not load,
  // LOG_WARNING for a missing option, LOG_DEBUG for a missing section.
  EXPECT_TRUE(log.has(LOG_DEBUG, "failed to find section other in file /etc/config/pools\n"));
  EXPECT_EQ(uci_list_get_len("/etc/config/pools", "other", "servers"), -1);
}

TEST_F(Uci, HandleLooksUpInItsSection) {
  uci* h = uci_init_by_section("/etc/config/pools", "default");
  ASSERT_NE(h, nullptr);
  // A handle is bound to one section when it is opened, and later lookups through it take just the
  // option name.
  ASSERT_NE(h->section, nullptr);
  EXPECT_EQ(_uci_find_option(h, "pool%duser", 1), 1);
  EXPECT_EQ(_uci_find_option(h, "anon"), 0) << "options of other sections are not seen";
  // The second argument asks for a save; with 0 the handle is released without one. A null handle
  // is accepted by the lookup and by the release, as the following calls show.
  uci_deinit(h, 0);
  EXPECT_EQ(_uci_find_option(nullptr, "x"), 0);
  uci_deinit(nullptr, 1);
  EXPECT_EQ(uci_init_by_section("/etc/config/pools", "nosuch"), nullptr);
}

TEST_F(Uci, ListGetters) {
  // -1 marks a failed lookup, so it stays distinct from any real length.
  EXPECT_EQ(uci_list_get_len("/etc/config/pools", "default", "servers"), 3);
  EXPECT_EQ(uci_list_get_long("/etc/config/pools", "default", "servers", 0), 10);
  // List items follow the same base rule as options: 0x11 is 17.
  EXPECT_EQ(uci_list_get_long("/etc/config/pools", "default", "servers", 1), 17);
  char* v = uci_list_get_string("/etc/config/pools", "default", "servers", 2);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "a b");
  std::free(v);
  // Cleared so that the empty log below speaks for the index checks alone.
  log.clear();
  // Three items have indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(uci_list_get_string("/etc/config/pools", "default", "servers", 3), nullptr);
  EXPECT_EQ(uci_list_get_string("/etc/config/pools", "default", "servers", -1), nullptr);
  EXPECT_EQ(uci_list_get_long("/etc/config/pools", "default", "servers", 7), -1);
  EXPECT_TRUE(log.empty()) << "an index past the end is not logged";
  EXPECT_EQ(uci_list_get_len("/etc/config/pools", "default", "nolist"), -1);
  EXPECT_TRUE(log.has(LOG_WARNING, "failed to find list nolist in file /etc/config/pools\n"));
  // An option that exists as a plain string gets its own message, different from that for a list
  // that is not there.
  EXPECT_EQ(uci_list_get_string("/etc/config/pools", "default", "hex", 0), nullptr);
  EXPECT_TRUE(log.has(LOG_WARNING, "hex in file /etc/config/pools is not list\n"));
}

TEST_F(Uci, AnEmptyListItemIsAValue) {
  root.write("/etc/config/l", "config t 's'\n\tlist empty ''\n");
  // `list x ''` holds one empty item; a list emptied by the tools is no option.
  EXPECT_EQ(uci_list_get_len("/etc/config/l", "s", "empty"), 1);
  char* v = uci_list_get_string("/etc/config/l", "s", "empty", 0);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "");
  std::free(v);
}

TEST_F(Uci, NameExpansionStopsAt1023Characters) {
  // The longest name that survives expansion whole.
  const std::string full(1023, 'a');
  std::string file = "\nconfig t 's'\n\toption " + full + " 'whole'\n";
  root.write("/etc/config/long", file);
  char* v = uci_get_option_string("/etc/config/long", "s", "%s", full.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "whole");
  std::free(v);
  // Expands to 1026 characters; after the cut the first 1023 are left, which is exactly the name
  // in the file, so the lookup still finds it.
  v = uci_get_option_string("/etc/config/long", "s", "%sbcd", full.c_str());
  ASSERT_NE(v, nullptr) << "a longer name is cut to 1023 characters";
  EXPECT_STREQ(v, "whole");
  std::free(v);
}

TEST_F(Uci, HandWrittenFormsReadAndComeBackInTheToolsForm) {
  // The text mixes what a person may type: CRLF, a package line, double quotes, tabs or blanks
  // between words, two options on one line and a trailing comment.
  root.write("/etc/config/network",
             "# written by hand\r\n"
             "package network\n"
             "config 'interface' \"loopback\"\n"
             "option ifname\tlo\n"
             "  option ipaddr \"127.0.0.1\"  # loopback\n"
             "config interface lan\n"
             "\toption 'proto' 'dhcp'; option mtu 1500\n"
             "\tlist dns 10.0.0.1\n"
             "\tlist dns \"10.0.0.2\"\n"
             "config switch\n"
             "\toption name switch0\n");
  const char* f = "/etc/config/network";
  char* v = uci_get_option_string(f, "loopback", "ipaddr");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "127.0.0.1");
  std::free(v);
  EXPECT_EQ(uci_get_option_long(f, "lan", "mtu"), 1500);
  EXPECT_EQ(uci_list_get_len(f, "lan", "dns"), 2);
  // Setting one option rewrites the whole file in the standard layout. Comments and the package
  // line are dropped, every value gets single quotes, and the order of sections and options is
  // kept.
  ASSERT_EQ(uci_set_option_string(f, "lan", "proto", "static"), 0);
  EXPECT_EQ(root.read(f),
            "\nconfig interface 'loopback'\n\toption ifname 'lo'\n\toption ipaddr '127.0.0.1'\n"
            "\nconfig interface 'lan'\n\toption proto 'static'\n\toption mtu '1500'\n"
            "\tlist dns '10.0.0.1'\n\tlist dns '10.0.0.2'\n"
            "\nconfig switch\n\toption name 'switch0'\n\n");
}

// ---- setters and delete ----

TEST_F(Uci, SetterCreatesFileAndSectionOfThePackagesType) {
  // The setter creates a missing file but not a missing directory, which is why the later set
  // below /nodir fails.
  root.mkdir("/data");
  EXPECT_EQ(uci_set_option_long("/data/local_cfg", "default", "times", 3), 0);
  // Without an explicit package the new section takes its type from the last part of the path,
  // here local_cfg.
  EXPECT_EQ(root.read("/data/local_cfg"), "\nconfig local_cfg 'default'\n\toption times '3'\n\n");
  EXPECT_EQ(uci_get_option_long("/data/local_cfg", "default", "times"), 3);
  // The value stands between the format and its arguments, so 2 belongs to o%d and the option is
  // named o2. The given package name becomes the type of the new section.
  EXPECT_EQ(uci_set_option_string_with_package("/data/local_cfg", "pkg", "other", "o%d", "v", 2), 0);
  EXPECT_EQ(root.read("/data/local_cfg"),
            "\nconfig local_cfg 'default'\n\toption times '3'\n"
            "\nconfig pkg 'other'\n\toption o2 'v'\n\n");
  EXPECT_FALSE(root.exists("/tmp/.uci")) << "no change files";
  log.clear();
  EXPECT_EQ(uci_set_option_long("/nodir/local_cfg", "default", "times", 3), -1);
  EXPECT_TRUE(log.has(LOG_ERR, "failed to load config: /nodir/local_cfg\n"));
}

TEST_F(Uci, RoundTripKeepsEverythingElse) {
  // These values hold the characters the syntax treats specially, so each must be quoted on
  // writing and unquoted on reading to come back the same. The last one is plain text to the
  // reader.
  const char* values[] = {"it's \"quoted\"", "back\\slash", "two  blanks", "semi;colon#hash",
                          "line\nbreak", "$(reboot)"};
  for (const char* v : values) {
    ASSERT_EQ(uci_set_option_string("/etc/config/pools", "default", "pool1user", v), 0) << v;
    EXPECT_EQ(get("default", "pool1user"), v);
  }
  ASSERT_EQ(uci_set_option_string("/etc/config/pools", "default", "pool1user", "worker.1"), 0);
  // A byte-for-byte match works because k_pools is already in the layout the writer produces and
  // the original value has just been put back.
  EXPECT_EQ(root.read("/etc/config/pools"), k_pools) << "position, lists, anonymous section kept";
  // A plain set on a list name replaces the whole list with a single option, after which the list
  // getter reports -1.
  ASSERT_EQ(uci_set_option_long("/etc/config/pools", "default", "servers", -5), 0);
  EXPECT_EQ(uci_get_option_long("/etc/config/pools", "default", "servers"), -5) << "list replaced";
  EXPECT_EQ(uci_list_get_len("/etc/config/pools", "default", "servers"), -1);
}

TEST_F(Uci, EmptyValueRemovesTheOption) {
  // Setting an empty string counts as success and deletes the option, matching the reader, for
  // which an empty option does not exist.
  ASSERT_EQ(uci_set_option_string("/etc/config/pools", "default", "word", ""), 0);
  EXPECT_EQ(uci_find_option("/etc/config/pools", "default", "word"), 0);
  EXPECT_EQ(root.read("/etc/config/pools").find("word"), std::string::npos);
}

TEST_F(Uci, RefusedSetsLeaveTheFileAlone) {
  // The first two cases fail at the option, the last two earlier: a section that is not found has
  // to be added, and an empty or malformed name cannot be. The empty name leaves two blanks in its
  // message.
  struct Case { const char* section; const char* option; const char* value; const char* message; } cases[] = {
      {"default", "a", nullptr, "failed to set option a in file /etc/config/pools\n"},
      {"default", "bad-name", "v", "failed to set option bad-name in file /etc/config/pools\n"},
      {"", "a", "v", "failed to add section  in file /etc/config/pools\n"},
      {"new-one", "a", "v", "failed to add section new-one in file /etc/config/pools\n"},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(uci_set_option_string("/etc/config/pools", c.section, "%s", c.value, c.option), -1);
    EXPECT_TRUE(log.has(LOG_ERR, c.message)) << c.message;
    EXPECT_EQ(root.read("/etc/config/pools"), k_pools);
  }
  // A package name that is no section type cannot name a new section.
  root.write("/etc/config/a b", "");
  EXPECT_EQ(uci_set_option_string("/etc/config/a b", "s", "o", "v"), -1);
  EXPECT_EQ(root.read("/etc/config/a b"), "");
}

TEST_F(Uci, FileInAnotherSyntaxIsNeverChanged) {
  // INI text does not parse as UCI, so saving what was read would destroy it.
  const std::string ini = "[section]\nkey = value\n";
  root.write("/etc/config/powers", ini);
  EXPECT_EQ(uci_set_option_string("/etc/config/powers", "section", "key", "x"), -1);
  EXPECT_EQ(uci_set_option_long("/etc/config/powers", "section", "key", 1), -1);
  // Delete reports 0 here although the setters fail with -1, so its result does not show that the
  // file was readable.
  EXPECT_EQ(uci_delete_option("/etc/config/powers", "section", "key"), 0);
  // Even a release that asks for a save must leave the unparsed file as it is.
  uci_deinit(uci_init_by_section("/etc/config/powers", "section"), 1);
  EXPECT_EQ(root.read("/etc/config/powers"), ini);
  EXPECT_EQ(uci_get_option_string("/etc/config/powers", "section", "key"), nullptr);
}

TEST_F(Uci, Delete) {
  // The comment line serves as a marker: the writer drops comments, so its presence proves that no
  // save took place.
  const std::string commented = std::string("# keep me\n") + k_pools;
  root.write("/etc/config/pools", commented);
  EXPECT_EQ(uci_delete_option("/etc/config/missing", "default", "a"), 0);
  EXPECT_FALSE(root.exists("/etc/config/missing"));
  EXPECT_EQ(uci_delete_option("/etc/config/pools", "nosuch", "a"), 0);
  EXPECT_EQ(root.read("/etc/config/pools"), commented) << "nothing changed, nothing rewritten";
  log.clear();
  // A missing option in an existing section is an error, while a missing file or section counts as
  // already deleted and gives 0.
  EXPECT_EQ(uci_delete_option("/etc/config/pools", "default", "pool%durl", 9), -1);
  EXPECT_TRUE(log.has(LOG_ERR, "failed to set option pool9url in file /etc/config/pools\n"));
  EXPECT_EQ(root.read("/etc/config/pools"), commented);
  EXPECT_EQ(uci_delete_option("/etc/config/pools", "default", "servers"), 0) << "lists too";
  EXPECT_EQ(uci_delete_option("/etc/config/pools", "default", "pool%durl", 1), 0);
  EXPECT_EQ(get("default", "pool1url"), "<none>");
  EXPECT_EQ(uci_list_get_len("/etc/config/pools", "default", "servers"), -1);
  EXPECT_EQ(get("default", "pool1user"), "worker.1");
}

TEST_F(Uci, DeinitWithSaveWritesTheFile) {
  root.write("/etc/config/x", "config t 's' # layout goes\n\toption a \"1\"\n");
  // Nothing is changed between opening and release, so the new layout in the file comes from the
  // save alone.
  uci_deinit(uci_init_by_section("/etc/config/x", "s"), 1);
  EXPECT_EQ(root.read("/etc/config/x"), "\nconfig t 's'\n\toption a '1'\n\n");
}

TEST_F(Uci, InterruptedSaveKeepsTheOldFile) {
  ::chmod(root.path("/etc/config/pools").c_str(), 0600);
  // Taken before the first injected failure, as the baseline for finding descriptors leaked on an
  // error path.
  const int fds = test::open_fd_count();
  int refused = 0;
  // Makes the first I/O call fail, then the second, and so on. The loop ends when n is larger than
  // the number of calls a set makes, so the fault does not fire and the set must succeed.
  for (int n = 1;; ++n) {
    test::FailNth fault(n);
    const int rc = uci_set_option_string("/etc/config/pools", "default", "word", "new");
    if (!fault.fired()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    // A failed close of the file just read changes nothing; every other
    // failure is reported and leaves the old content whole.
    if (rc == -1) {
      // Counted so that the test can show at the end that real save steps were hit, not just
      // harmless ones.
      ++refused;
      EXPECT_EQ(root.read("/etc/config/pools"), k_pools) << "failure " << n;
    } else {
      EXPECT_EQ(get("default", "word"), "new") << "failure " << n;
      // The set went through despite the fault, so the old content and mode are restored for the
      // next round.
      root.write("/etc/config/pools", k_pools);
      ::chmod(root.path("/etc/config/pools").c_str(), 0600);
    }
    EXPECT_EQ(test::open_fd_count(), fds) << "failure " << n;
    // Stops the test if the fault keeps firing, since the loop has no bound of its own.
    ASSERT_LT(n, 50);
  }
  EXPECT_GE(refused, 4) << "open, read, write, close and rename of the save can fail";
  size_t entries = 0;
  // A save that replaces the file by rename needs a second file for a while; after all the
  // failures the directory must hold just the original name.
  for (auto& e : std::filesystem::directory_iterator(root.path("/etc/config"))) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "pools") << "no temporary file is left behind";
  }
  EXPECT_EQ(entries, 1u);
  // The last round ran without a fault and its result was not reset, so the new value is in place.
  EXPECT_EQ(get("default", "word"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(root.path("/etc/config/pools").c_str(), &st), 0);
  // The renamed file is a new one, so the 0600 of the old file must have been carried over to it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::open_fd_count(), fds);
}

}  // namespace

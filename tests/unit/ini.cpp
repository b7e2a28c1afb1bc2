// The INI access layer through its C interface, on files below a temporary
// root: lookups, numbers and reals, case-insensitive keys, the dump form
// written by every setter, the interrupted save and the file lock.
#include <gtest/gtest.h>
#include <iniparser.h>
#include <sys/file.h>
#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ini/ini_file.h"
#include "root/io.h"
#include "support/fault_io.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;

namespace {

constexpr const char* k_file = "/tmp/fan_runtime.cfg";

// The sample file mixes upper case, uneven blanks, a trailing comment, hexadecimal and octal
// numbers and a quoted semicolon, so lookups meet what a person might type and setters have
// something to normalise.
class Ini : public ::testing::Test {
 protected:
  void SetUp() override {
    root.activate();
    root.write(k_file,
               "; written by hand\n"
               "[Fan]\n"
               "Target   =  75   ; comment\n"
               "mask=0x1F\n"
               "oct = 017\n"
               "temp = 36.25\n"
               "name = \"a;b\"\n"
               "[empty]\n");
  }
  std::string str(const char* section, const char* option) {
    char* v = ini_get_string(k_file, section, "%s", option);
    std::string out = v ? v : "<none>";
    std::free(v);
    return out;
  }
  test::TempRoot root;
  test::LogCapture log;
};

TEST_F(Ini, Lookups) {
  EXPECT_EQ(ini_get_long(k_file, "fan", "target"), 75);
  // The prefix decides the base: 0x1F is 31, and 017 is octal and reads as 15.
  EXPECT_EQ(ini_get_long(k_file, "FAN", "MASK"), 31) << "keys compare without case";
  EXPECT_EQ(ini_get_long(k_file, "fan", "oct"), 15);
  // A missing key gives -1 as a long but 0.0 as a double. Either could also be a stored value, so
  // callers that must know use ini_find_option.
  EXPECT_EQ(ini_get_long(k_file, "fan", "nothing"), -1);
  EXPECT_DOUBLE_EQ(ini_get_double(k_file, "fan", "temp"), 36.25);
  EXPECT_DOUBLE_EQ(ini_get_double(k_file, "fan", "nothing"), 0.0);
  EXPECT_EQ(str("fan", "name"), "a;b");
  EXPECT_EQ(str("fan", "nothing"), "<none>");
  EXPECT_EQ(ini_find_option(k_file, "Fan", "Target"), 1);
  // The option name is built printf-style, here "t" and "arget" into "target".
  EXPECT_EQ(ini_find_option(k_file, "fan", "t%s", "arget"), 1);
  EXPECT_EQ(ini_find_option(k_file, "empty", "target"), 0);
  // The result is the number of keys in the section, five for [Fan]. An empty section and a
  // missing one therefore both give 0.
  EXPECT_EQ(ini_find_section(k_file, "fan"), 5);
  EXPECT_EQ(ini_find_section(k_file, "FAN"), 5);
  EXPECT_EQ(ini_find_section(k_file, "empty"), 0);
  EXPECT_EQ(ini_find_section(k_file, "none"), 0);
  EXPECT_TRUE(log.empty()) << "missing keys are not logged";
}

TEST_F(Ini, FileThatDoesNotLoad) {
  // One line that is neither a section nor a key makes the whole file fail to load, and it then
  // behaves like a missing file.
  root.write("/tmp/bad.cfg", "no key line\n");
  for (const char* file : {"/tmp/missing.cfg", "/tmp/bad.cfg"}) {
    log.clear();
    // A file that does not load gives 0, unlike the -1 for a key missing from a readable file.
    EXPECT_EQ(ini_get_long(file, "fan", "target"), 0) << file;
    EXPECT_TRUE(log.has(LOG_DEBUG, std::string("failed to find section fan in file ") + file + "\n"));
    EXPECT_DOUBLE_EQ(ini_get_double(file, "fan", "target"), 0.0);
    EXPECT_EQ(ini_get_string(file, "fan", "target"), nullptr);
    EXPECT_EQ(ini_find_option(file, "fan", "target"), 0);
    EXPECT_EQ(ini_find_section(file, "fan"), 0);
    // The setter reports 0 here although it writes nothing; the checks after the loop show that no
    // file was created and the bad one kept its text.
    EXPECT_EQ(ini_set_long(file, "fan", "target", 1), 0);
  }
  EXPECT_FALSE(root.exists("/tmp/missing.cfg"));
  EXPECT_EQ(root.read("/tmp/bad.cfg"), "no key line\n");
  log.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ini_dump("/tmp/missing.cfg"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.has(LOG_DEBUG, "failed to find file /tmp/missing.cfg\n"));
}

TEST_F(Ini, SettersWriteTheDumpForm) {
  // Reals are stored with one decimal, so 36.66 becomes 36.7. The rewrite drops comments, lowers
  // section and key names and pads keys to 8 characters, but leaves the text of other values
  // alone: 0x1F stays hexadecimal.
  EXPECT_EQ(ini_set_double(k_file, "fan", "temp", 36.66), 0);
  EXPECT_EQ(root.read(k_file),
            "\n[fan]\n"
            "target   = 75\n"
            "mask     = 0x1F\n"
            "oct      = 017\n"
            "temp     = 36.7\n"
            "name     = \"a;b\"\n"
            "\n[empty]\n");
  EXPECT_DOUBLE_EQ(ini_get_double(k_file, "fan", "temp"), 36.7);
  // The value stands between the format and its arguments: -20 is stored and the final 1 completes
  // the name, giving "speed1".
  EXPECT_EQ(ini_set_long(k_file, "FAN", "Speed%d", -20L, 1), 0);
  EXPECT_EQ(ini_get_long(k_file, "fan", "speed1"), -20);
  // A name longer than 8 characters is written in full. Without the quotes, reading would strip
  // the outer blanks and take "#x" for a comment.
  EXPECT_EQ(ini_set_string(k_file, "fan", "a_long_option_name", " spaced #x "), 0);
  EXPECT_EQ(str("fan", "a_long_option_name"), " spaced #x ") << "quoted so that it reads back";
  EXPECT_NE(root.read(k_file).find("\na_long_option_name = \" spaced #x \"\n"), std::string::npos);
  // A trailing backslash would join the next line to the value when read.
  EXPECT_EQ(ini_set_string(k_file, "fan", "path", "C:\\"), 0);
  // This key is written after the one with the backslash, so it would be the line swallowed if the
  // backslash still joined lines.
  EXPECT_EQ(ini_set_long(k_file, "fan", "after", 1L), 0);
  EXPECT_EQ(str("fan", "path"), "C:\\");
  EXPECT_EQ(ini_get_long(k_file, "fan", "after"), 1);
  EXPECT_EQ(ini_set_string(k_file, "fan", "feed", "\f\v"), 0);  // blanks of isspace() too
  EXPECT_EQ(str("fan", "feed"), "\f\v");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ini_dump(k_file), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), root.read(k_file));
}

TEST_F(Ini, RefusedAndSectionlessSets) {
  const std::string before = root.read(k_file);
  EXPECT_EQ(ini_set_string(k_file, "fan", "x", nullptr), -1);
  // A line break inside a value would put lines of its own into the file, here a new section and
  // key, so the whole set is refused.
  EXPECT_EQ(ini_set_string(k_file, "fan", "x", "1\n[evil]\nk = v"), -1);
  EXPECT_EQ(root.read(k_file), before) << "a refused set writes nothing";
  // A key of a section the file lacks gets the section's header, so the
  // value the setter accepted is in the file.
  EXPECT_EQ(ini_set_long(k_file, "new", "k", 7), 0);
  EXPECT_EQ(ini_get_long(k_file, "new", "k"), 7);
  EXPECT_NE(root.read(k_file).find("\n[new]\nk        = 7\n"), std::string::npos);
}

TEST_F(Ini, SaveOfALoadedDictionary) {
  // iniparser is called directly and knows nothing of the temporary root, so it needs the real
  // path; ini_save maps its path itself. The dictionary stays with the caller, which frees it
  // after the saves.
  dictionary* d = iniparser_load(root.path(k_file).c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ini_save(d, "/tmp/copy.cfg"), 0);
  EXPECT_EQ(ini_get_long("/tmp/copy.cfg", "fan", "mask"), 31);
  EXPECT_EQ(ini_save(d, "/nodir/copy.cfg"), -1);
  EXPECT_EQ(ini_save(nullptr, "/tmp/copy.cfg"), -1);
  iniparser_freedict(d);
}

TEST_F(Ini, InterruptedSaveKeepsTheOldFile) {
  const std::string before = root.read(k_file);
  const int fds = test::open_fd_count();
  // Each round makes a later call fail, and the old file must stay byte for byte the same with no
  // descriptor left open. The first round in which nothing fails stores 80 and ends the loop; the
  // bound of 20 stops the test if that never happens.
  for (int n = 1;; ++n) {
    test::FailNth fault(n);
    EXPECT_EQ(ini_set_long(k_file, "fan", "target", 80), 0) << "the save's result is not passed on";
    if (!fault.fired()) break;
    EXPECT_EQ(root.read(k_file), before) << "failure " << n;
    EXPECT_EQ(test::open_fd_count(), fds) << "failure " << n;
    ASSERT_LT(n, 20);
  }
  EXPECT_EQ(ini_get_long(k_file, "fan", "target"), 80);
  EXPECT_EQ(test::open_fd_count(), fds);
}

TEST_F(Ini, FileLockFollowsAReplacedFile) {
  // The optional lets the lock be released at a chosen point. Held to the end of the scope it
  // would block the waiter, and the join would never return.
  std::optional<ini::file_lock> first(std::in_place, k_file);
  ASSERT_TRUE(*first);
  std::thread waiter([] {
    ini::file_lock second(k_file);  // blocks on the first; must end on the new file
    EXPECT_TRUE(second);
    // flock belongs to an open file description, so a separate open conflicts with the waiter's
    // lock even inside one process. A lock left on the replaced file would not stop this probe.
    io::unique_fd probe = io::open(k_file, O_RDONLY);
    EXPECT_EQ(::flock(probe.get(), LOCK_EX | LOCK_NB), -1) << "held on the file now at the path";
  });
  // This gives the waiter time to open the old file and block on it, so that the replacement
  // happens during its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The setter runs while the first lock is held, so it must not wait for that lock itself.
  ASSERT_EQ(ini_set_long(k_file, "fan", "target", 1), 0);  // renames a new file over it
  first.reset();
  waiter.join();
}

}  // namespace

// A section line that spells a whole key ("[fan:speed]") gives that key an
// entry without a value: it reads as missing, it must not crash the reader.
TEST_F(Ini, AKeyThatNamesASectionReadsAsMissing) {
  root.write("/tmp/odd.cfg", "[fan]\nx = 1\n[fan:speed]\n");
  EXPECT_EQ(ini_get_long("/tmp/odd.cfg", "fan", "speed"), -1);
  EXPECT_DOUBLE_EQ(ini_get_double("/tmp/odd.cfg", "fan", "speed"), 0.0);
  EXPECT_EQ(ini_get_string("/tmp/odd.cfg", "fan", "speed"), nullptr);
  EXPECT_EQ(ini_get_long("/tmp/odd.cfg", "fan", "x"), 1);
}

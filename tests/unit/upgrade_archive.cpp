// The archive member check: hostile packages (climbing and absolute names,
// symbolic and hard links out of /tmp, writes through a link) are refused
// before tar runs and leave nothing outside /tmp; the tar reader itself on
// pax and GNU long names, checksums, truncation and data on links.
#include <gtest/gtest.h>
#include <syslog.h>

#include <filesystem>
#include <random>

#include "support/fake_commands.h"
#include "support/upgrade_fixture.h"
#include "upgrade_miner_new/package.h"

using namespace velkor;
using namespace velkor::test;

namespace {

// Builds tar archives in memory, many of them bent on purpose, and checks which ones the member
// check lets through. The Hostile tests send them gzipped and packaged through install() and judge
// its result, the log and the files under the temporary root. The TarReader tests feed raw tar
// bytes to upgrade::member_check through checked(), then ask finish() for the verdict and
// members() for the names. retyped() sets an entry's type and renews its checksum, so that a
// refusal comes from the rule under test.
class Hostile : public UpgradeTest {};

// The ordinary members go first: a tar that did run would unpack upgrade.sh before it met the
// hostile entry, so its absence afterwards shows that nothing was extracted.
std::vector<tar_member> with_basics(std::vector<tar_member> ms) {
  ms.insert(ms.begin(),
            {{"upgrade.sh", '0', "#!/bin/sh\n", ""}, {"package_type", '0', "ZYNQ\n", ""}});
  return ms;
}

TEST_F(Hostile, ArchivesThatReachOutsideTmpAreRefusedBeforeTar) {
  const std::string abs_target = root.path("/etc/evil");
  // Some entries are harmless until combined. From a/, one level deep, ../../etc climbs out at
  // once. From a/b/, ../../x only reaches x at the top, but the hard link h puts the same symlink
  // at the top itself, where ../../x leaves the directory.
  const std::pair<const char*, std::vector<tar_member>> cases[] = {
      {"climbing name", {{"../etc/evil", '0', "x", ""}}},
      {"climbing deeper", {{"upgrade-files/../../etc/evil", '0', "x", ""}}},
      {"absolute name", {{abs_target, '0', "x", ""}}},
      {"symlink out, then a file through it", {{"l", '2', "", "../etc"}, {"l/evil", '0', "x", ""}}},
      {"absolute symlink", {{"l", '2', "", root.path("/etc")}}},
      {"symlink climbing from a subdirectory", {{"a/l", '2', "", "../../etc"}}},
      {"file through an inside symlink",
       {{"d/", '5', "", ""}, {"l", '2', "", "d"}, {"l/evil", '0', "x", ""}}},
      {"hard link out", {{"h", '1', "", "../etc/passwd"}}},
      {"absolute hard link", {{"h", '1', "", root.path("/etc/passwd")}}},
      {"hard link to a symlink", {{"a/b/l", '2', "", "../../x"}, {"h", '1', "", "a/b/l"}}},
      {"device node", {{"sda", '3', "", ""}}},
  };
  root.write("/etc/passwd", "root:x:0:0\n");
  for (const auto& [name, members] : cases) {
    SCOPED_TRACE(name);
    log.clear();
    FakeCommands seen;
    EXPECT_EQ(install(make_package(gzip_bytes(tar_bytes(with_basics(members))))), 0);
    EXPECT_TRUE(log.has(LOG_WARNING, "Extracting /tmp/upgrade-package.tgz failed."));
    EXPECT_FALSE(seen.ran("tar xzf"));  // refused before tar was started
    EXPECT_FALSE(root.exists("/tmp/package_type"));
    EXPECT_FALSE(root.exists("/etc/evil"));
    EXPECT_FALSE(root.exists("/tmp/upgrade.sh"));
    EXPECT_EQ(root.read("/etc/passwd"), "root:x:0:0\n");
  }
}

TEST_F(Hostile, LinksThatStayInsideAreAccepted) {
  // The target of "up" contains .. yet goes down, back to the top and down again, never above the
  // start: what counts is where a link leads, not whether it has dots.
  auto ms = with_basics({{"upgrade-files/", '5', "", ""},
                         {"upgrade-files/a", '0', "a", ""},
                         {"upgrade-files/l", '2', "", "a"},
                         {"up", '2', "", "upgrade-files/../upgrade-files/a"},
                         {"h", '1', "", "upgrade-files/a"}});
  ASSERT_EQ(install(make_package(gzip_bytes(tar_bytes(ms)))), 1);
  EXPECT_EQ(root.read("/tmp/h"), "a");
  EXPECT_TRUE(std::filesystem::is_symlink(root.path("/tmp/upgrade-files/l")));
}

// ---- the tar reader ----

upgrade::member_check checked(const std::string& tar, size_t piece = 7) {
  upgrade::member_check c;
  // With pieces of 7 the first header ends inside the 74th piece (73 * 7 = 511), so the reader
  // must keep its state between calls.
  for (size_t at = 0; at < tar.size(); at += piece)  // odd pieces cross every block edge
    c.feed(reinterpret_cast<const uint8_t*>(tar.data()) + at, std::min(piece, tar.size() - at));
  return c;
}

std::string pax(const std::string& records) {
  // Drops the end marker so that another member can follow: one header plus the data rounded up to
  // whole blocks, 512 + 512 = 1024 for 160 bytes of records.
  return tar_bytes({{"PaxHeaders/x", '0', records, ""}})
      .substr(0, 512 + (records.size() + 511) / 512 * 512);
}

// A tar of `members` whose first header is turned into type `type`.
std::string retyped(std::string tar, char type) {
  tar[156] = type;
  // The checksum counts its own eight bytes as spaces, so they are blanked before summing.
  std::memset(tar.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[static_cast<size_t>(i)]);
  // Six digits and a NUL take seven bytes and the eighth stays a space. The largest sum, 512 * 255
  // = 130560, is 377000 in octal and still fits.
  std::snprintf(tar.data() + 148, 8, "%06o", sum);
  return tar;
}

TEST(TarReader, ListsNamesFromPaxAndGnuLongNames) {
  std::string long_name(150, 'n');
  std::string rec = "path=" + long_name + "\n";
  // 156 bytes of record and the four of "160 " make 160; adding 4 is right only while the total
  // has three digits.
  rec = std::to_string(rec.size() + 4) + " " + rec;  // "NNN path=...\n", NNN counting itself
  std::string t =
      retyped(pax(rec), 'x') + tar_bytes({{"short", '0', "data", ""}}).substr(0, 1024) +
      retyped(tar_bytes({{"././@LongLink", '0', "gnu/long/name", ""}}).substr(0, 1024), 'L') +
      tar_bytes({{"x", '0', "", ""}});
  auto c = checked(t);
  EXPECT_TRUE(c.finish()) << c.finish().context();
  ASSERT_EQ(c.members().size(), 2u);
  EXPECT_EQ(c.members()[0].name, long_name);
  EXPECT_EQ(c.members()[0].size, 4u);
  EXPECT_EQ(c.members()[1].name, "gnu/long/name");
}

TEST(TarReader, PaxNamesAreCheckedToo) {
  std::string rec = "path=../evil\n";
  rec = std::to_string(rec.size() + 3) + " " + rec;
  auto c = checked(retyped(pax(rec), 'x') + tar_bytes({{"harmless", '0', "x", ""}}));
  EXPECT_FALSE(c.finish());
}

TEST(TarReader, AMemberNamedTwiceIsRefused) {
  std::string rec = "path=safe\n";
  rec = std::to_string(rec.size() + 3) + " " + rec;
  std::string gnu =
      retyped(tar_bytes({{"././@LongLink", '0', "../evil", ""}}).substr(0, 1024), 'L');
  // Both orders are tried because a reader that let the first or the last name win would accept
  // "safe" in one of them.
  EXPECT_FALSE(checked(gnu + retyped(pax(rec), 'x') + tar_bytes({{"x", '0', "", ""}})).finish());
  EXPECT_FALSE(checked(retyped(pax(rec), 'x') + gnu + tar_bytes({{"x", '0', "", ""}})).finish());
}

TEST(TarReader, RefusesWhatTarWouldReadDifferently) {
  std::string good = tar_bytes({{"a", '0', "hello", ""}});
  std::string bad_sum = good;
  bad_sum[0] = 'b';
  // A link that claims 600 bytes is ambiguous: a reader that skips the data and one that ignores
  // the size look for the next header in different places.
  std::string link_with_data = tar_bytes({{"l", '0', std::string(600, 'x'), ""}});
  link_with_data = retyped(link_with_data, '2');
  const std::pair<const char*, std::string> cases[] = {
      {"bad checksum", bad_sum},
      {"no end marker", good.substr(0, 1024)},
      {"cut inside the data", good.substr(0, 700)},
      {"data on a symbolic link", link_with_data},
      {"sparse file", retyped(good, 'S')},
      {"member naming the directory itself", tar_bytes({{".", '0', "x", ""}})},
  };
  for (const auto& [name, tar] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(checked(tar).finish());
  }
  EXPECT_TRUE(checked(good).finish());
  EXPECT_TRUE(checked(tar_bytes({{"./", '5', "", ""}, {"./a", '0', "x", ""}})).finish());
}

// Mutated archives: whatever the reader accepts names nothing outside.
TEST(TarReader, MutatedArchivesNeverAdmitAnEscape) {
  // The first three members carry no data, so the four headers fill bytes 0 to 2047 back to back,
  // as the checksum loop below expects.
  const std::string base = tar_bytes({{"d/", '5', "", ""},
                                      {"d/l", '2', "", "../d"},
                                      {"h", '1', "", "d/f"},
                                      {"d/f", '0', std::string(700, 'f'), ""}});
  std::mt19937 rng(7);
  int accepted = 0;
  const std::string hostile[] = {"../", "/", "..", std::string(1, '\0'), "2", "1", "x"};
  for (int round = 0; round < 3000; ++round) {
    std::string t = base;
    for (int k = 0; k < 3; ++k) {
      // Each replacement is as long as what it overwrites, so offsets stay put, and the margin of
      // 8 keeps the longest, three bytes, in bounds.
      size_t at = rng() % (t.size() - 8);
      const std::string& h = hostile[rng() % std::size(hostile)];
      t.replace(at, h.size(), h);
    }
    for (size_t h = 0; h < 2048; h += 512) {  // the four headers keep right checksums
      // The type goes back in as mutated and only the checksum is renewed; without that a changed
      // header could be refused for its sum alone.
      std::string block = retyped(t.substr(h, 512), t[h + 156]);
      t.replace(h, 512, block);
    }
    auto c = checked(t, 1 + rng() % 600);
    if (!c.finish()) continue;
    ++accepted;
    for (const auto& m : c.members()) {
      EXPECT_NE(m.name.front(), '/') << m.name;
      // The added slashes let one search find .. at the start, middle or end, while a name like
      // a..b does not match.
      EXPECT_EQ(("/" + m.name + "/").find("/../"), std::string::npos) << m.name;
      if (m.type == '2') {
        EXPECT_NE(m.link.front(), '/') << m.link;
      }
    }
  }
  EXPECT_GT(accepted, 100);  // the mutations also leave many archives acceptable
  EXPECT_LT(accepted, 3000);
}

}  // namespace

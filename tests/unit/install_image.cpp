// The firmware image as `cmake --install` lays it out below a DESTDIR: the
// tree is exactly the declared layout (build/dist/image-layout.txt, from
// dist/CMakeLists.txt) with its modes; the manifest lists the digest of every
// board file and security_check catches one altered byte; the OpenWrt recipe
// (dist/openwrt/velkor/Makefile) copies exactly the board files of the tree.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "velkor.h"

namespace fs = std::filesystem;
using namespace velkor;

namespace {

// A file that cannot be opened reads as empty text, so a caller that depends on the content has to
// check for that.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files that serve building against the library, not the board.
bool dev_only(const std::string& board_path) {
  // rfind with position 0 tests for a prefix. The library name is compared whole, so
  // libvelkor.so.0 remains a board file while the bare link name does not.
  return board_path.rfind("/usr/include/", 0) == 0 || board_path == "/usr/lib/libvelkor.so";
}

class InstallImage : public testing::Test {
 protected:
  // Each test installs the image afresh into its own root, so one that alters files cannot affect
  // another. DESTDIR is put in front of the /usr prefix, which leaves the host untouched.
  void SetUp() override {
    const std::string build = fs::path(VELKOR_BIN_DIR).parent_path().string();
    test::Process p({.argv = {"cmake", "--install", build, "--prefix", "/usr"},
                     .env = {{"DESTDIR", root.dir()}}});
    ASSERT_EQ(p.wait(std::chrono::seconds(60)), 0) << p.log();
    std::istringstream layout(slurp(build + "/dist/image-layout.txt"));
    // The stream takes the first word and getline keeps the rest with its leading blank, so kind +
    // rest restores an entry such as "file 0755 /usr/sbin/x". Entries marked absent lose that
    // blank, because only their path is stored.
    for (std::string kind, rest; layout >> kind && std::getline(layout, rest);) {
      if (kind == "absent") absent.insert(rest.substr(1));
      else declared.insert(kind + rest);
    }
    // A layout file that could not be read would leave this set empty, and loops over it would
    // then check nothing.
    ASSERT_FALSE(declared.empty());
  }

  // "file <mode> <path>" or "link <path>" for everything below the root.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root.dir())) {
      const std::string board = e.path().string().substr(root.dir().size());
      struct stat st {};
      // lstat looks at a link itself instead of its target, so a link is listed as one even when
      // its target does not exist below this root.
      if (::lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      char mode[8];
      // The mask keeps the setuid, setgid and sticky bits, so an unexpected one shows up as a
      // different mode.
      std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
      out.insert(S_ISLNK(st.st_mode) ? "link " + board
                                     : (S_ISREG(st.st_mode) ? "file " : "other ") +
                                           std::string(mode) + " " + board);
    }
    return out;
  }

  test::TempRoot root;
  std::set<std::string> declared, absent;
};

// The path is what follows the last blank, which works for both kinds of entry as long as no path
// contains a blank.
std::string path_of(const std::string& entry) { return entry.substr(entry.rfind(' ') + 1); }

TEST_F(InstallImage, TreeIsExactlyTheDeclaredLayout) {
  EXPECT_EQ(tree(), declared);
  for (const char* key : {"farlinkd.key", "upgrade.key"})
    EXPECT_EQ(root.read(std::string("/etc/") + key),
              slurp(fs::path(VELKOR_SOURCE_DIR) / "dist/keys" / key))
        << key << " keeps the default value";
}

TEST_F(InstallImage, ManifestListsEveryBoardFileAndCatchesOneAlteredByte) {
  const std::string manifest = root.read("/etc/velkor.manifest");
  std::set<std::string> listed, board_files;
  std::istringstream lines(manifest);
  for (std::string digest, path; lines >> digest >> path;) listed.insert(path);
  // Links are left out because they have no content of their own, and the manifest cannot hold its
  // own digest.
  for (const auto& e : declared)
    if (e.rfind("file ", 0) == 0 && !dev_only(path_of(e)) && path_of(e) != "/etc/velkor.manifest")
      board_files.insert(path_of(e));
  EXPECT_EQ(listed, board_files);
  for (const char* key : {"/etc/farlinkd.key", "/etc/upgrade.key"}) {
    // The first 64 characters are the key text to look for. The length is asserted before the
    // search because a shorter text would no longer stand for the whole key.
    const std::string value = root.read(key).substr(0, 64);
    ASSERT_EQ(value.size(), 64u);
    EXPECT_EQ(manifest.find(value), std::string::npos) << "the manifest holds no key";
  }

  // The root is activated only now, so that security_check looks at the installed image instead of
  // the host.
  root.activate();
  test::LogCapture log;
  EXPECT_EQ(security_check(), 0) << log.text();
  for (const std::string board : {"/usr/lib/libvelkor.so.0", "/etc/upgrade.key"}) {
    const std::string host = root.path(board), original = slurp(host);
    std::string altered = original;
    // Flipping one bit in the middle keeps the size the same, so only the digest can give the
    // change away.
    altered[altered.size() / 2] ^= 1;
    // The temporary stream is closed at the end of the statement, so the altered bytes are in the
    // file before the check reads it.
    std::ofstream(host, std::ios::binary | std::ios::trunc) << altered;
    log.clear();
    EXPECT_EQ(security_check(), -1) << board;
    EXPECT_TRUE(log.contains("SHA-256 differs")) << board << ": " << log.text();
    // Restoring the file and checking again shows that the failure came from this byte alone, and
    // lets the next file start from an intact image.
    std::ofstream(host, std::ios::binary | std::ios::trunc) << original;
    EXPECT_EQ(security_check(), 0) << board;
  }
}

// Each init script parses, and run with procd's functions stood in for it
// starts a program of the image under respawn, in the foreground.
TEST_F(InstallImage, InitScriptsStartProgramsOfTheImageUnderRespawn) {
  const std::string harness =
      "procd_open_instance() { echo open; }; procd_close_instance() { echo close; };"
      "procd_set_param() { echo \"$*\"; }; sleep() { :; }; logger() { :; };"
      "sh -n \"$1\" && . \"$1\" && start_service";
  int scripts = 0;
  for (const auto& e : tree()) {
    const std::string board = path_of(e);
    if (board.rfind("/etc/init.d/", 0) != 0) continue;
    ++scripts;
    // The "sh" after the harness fills $0, so the script's path arrives as $1.
    test::Process p({.argv = {"sh", "-c", harness, "sh", root.path(board)}});
    ASSERT_EQ(p.wait(std::chrono::seconds(10)), 0) << board << "\n" << p.log();
    const std::string out = p.log();
    // A script and its program share a name: /etc/init.d/x must start /usr/sbin/x.
    const std::string prog = "/usr/sbin/" + board.substr(board.rfind('/') + 1);
    EXPECT_NE(out.find("command " + prog + "\n"), std::string::npos) << out;
    EXPECT_TRUE(declared.count("file 0755 " + prog)) << prog << " is not in the image";
    EXPECT_NE(out.find("respawn "), std::string::npos) << out;
    EXPECT_NE(out.find("env VELKOR_FOREGROUND=1\n"), std::string::npos) << "procd follows the pid\n" << out;
  }
  // Comparing with the number of declared scripts ensures the loop did not pass by finding none or
  // missing some.
  EXPECT_EQ(scripts, static_cast<int>(std::count_if(declared.begin(), declared.end(), [](auto& d) {
              return d.find(" /etc/init.d/") != std::string::npos;
            })));
}

// The paths named after $(PKG_INSTALL_DIR) inside one define ... endef block.
std::vector<std::string> recipe_paths(const std::string& makefile, const std::string& block) {
  const size_t begin = makefile.find("define " + block + "\n");
  const size_t end = makefile.find("\nendef", begin);
  EXPECT_NE(begin, std::string::npos) << block;
  const std::string body = makefile.substr(begin, end - begin);
  std::vector<std::string> out;
  // The group captures the path up to the next blank, so $(PKG_INSTALL_DIR)/usr/sbin/x yields
  // /usr/sbin/x. Wildcards stay in the result and are resolved by the caller.
  static const std::regex path(R"(\$\(PKG_INSTALL_DIR\)(/\S+))");
  for (std::sregex_iterator m(body.begin(), body.end(), path), none; m != none; ++m)
    out.push_back((*m)[1]);
  return out;
}

TEST_F(InstallImage, OpenWrtRecipeCopiesExactlyTheBoardFiles) {
  const std::string makefile = slurp(fs::path(VELKOR_SOURCE_DIR) / "dist/openwrt/velkor/Makefile");
  std::set<std::string> board, copied, dev;
  for (const auto& e : tree()) (dev_only(path_of(e)) ? dev : board).insert(path_of(e));
  // Recipe paths may be shell patterns. FNM_PATHNAME keeps * within one directory, as when the
  // shell expands it, so a pattern cannot seem to cover files in deeper directories.
  for (const auto& pattern : recipe_paths(makefile, "Package/velkor/install")) {
    bool matched = false;
    for (const auto& p : board)
      if (::fnmatch(pattern.c_str(), p.c_str(), FNM_PATHNAME) == 0) {
        copied.insert(p);
        matched = true;
      }
    // A pattern without a match is accepted only if the layout names that same path as absent.
    EXPECT_TRUE(matched || absent.count(pattern)) << pattern << " is not in the image";
  }
  // Only board files enter the copied set, so a difference here means that the recipe forgets one.
  EXPECT_EQ(copied, board);
  std::set<std::string> staged;
  for (const auto& pattern : recipe_paths(makefile, "Build/InstallDev"))
    for (const auto& p : dev)
      if (::fnmatch(pattern.c_str(), p.c_str(), FNM_PATHNAME) == 0) staged.insert(p);
  EXPECT_EQ(staged, dev) << "the header and the library's link name go to the staging dir";
}

}  // namespace

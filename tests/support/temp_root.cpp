/*
 * Keeps a temporary directory that stands for the root of a board, and maps board paths to host
 * paths by putting the directory's name in front. File access goes through path(), and activate()
 * changes the environment of the whole process until destruction. Roots that are active at the
 * same time must therefore be destroyed in reverse order, or the wrong old value is left behind.
 */
#include "support/temp_root.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velkor::test {

namespace fs = std::filesystem;

TempRoot::TempRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velkor-root-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

TempRoot::~TempRoot() {
  if (active_) {
    if (had_old_) ::setenv("VELKOR_ROOT", old_root_.c_str(), 1);
    else ::unsetenv("VELKOR_ROOT");
  }
  if (!std::getenv("VELKOR_KEEP_ROOTS")) remove_tree(dir_);
}

std::string TempRoot::path(std::string_view board_path) const {
  // Plain joining, so `board_path` must begin with a slash. The `/` operator of fs::path would
  // drop `dir_` before an absolute path.
  return dir_ + std::string(board_path);
}

void TempRoot::mkdir(std::string_view board_path) const { fs::create_directories(path(board_path)); }

void TempRoot::write(std::string_view board_path, std::string_view content) const {
  fs::path p = path(board_path);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempRoot::read(std::string_view board_path) const {
  std::ifstream in(path(board_path), std::ios::binary);
  std::stringstream ss;
  // A missing file leaves the stream empty; exists() tells it from an empty one.
  ss << in.rdbuf();
  return ss.str();
}

bool TempRoot::exists(std::string_view board_path) const {
  struct stat st {};
  // lstat looks at the link itself, so a dangling symbolic link exists.
  return ::lstat(path(board_path).c_str(), &st) == 0;
}

void TempRoot::activate() {
  // A second call must not save this root's own name as the old value.
  if (!active_) {
    const char* old = std::getenv("VELKOR_ROOT");
    had_old_ = old != nullptr;
    if (old) old_root_ = old;
    active_ = true;
  }
  ::setenv("VELKOR_ROOT", dir_.c_str(), 1);
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, as the destructor needs.
  fs::remove_all(dir, ec);  // remove_all does not follow symlinks
}

}  // namespace velkor::test

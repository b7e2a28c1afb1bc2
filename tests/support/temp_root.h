// A temporary board root for a test: created empty under $TMPDIR, removed
// with everything in it when the fixture goes. While it is active (activate()),
// VELKOR_ROOT names it, so the library maps every absolute path below it.
#pragma once

#include <string>
#include <string_view>

namespace velkor::test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // The host path of a board path ("/tmp/platform" -> "<dir>/tmp/platform").
  std::string path(std::string_view board_path) const;
  // Writes a file below the root, creating its directories.
  void write(std::string_view board_path, std::string_view content) const;
  // Reads a file below the root ("" when missing).
  std::string read(std::string_view board_path) const;
  bool exists(std::string_view board_path) const;
  void mkdir(std::string_view board_path) const;
  // Sets VELKOR_ROOT to this root (restored to its old value on destruction).
  void activate();

 private:
  std::string dir_;
  bool active_ = false;
  std::string old_root_;
  bool had_old_ = false;
};

// Removes a tree (like rm -rf), never following symbolic links out of it.
void remove_tree(const std::string& dir);

}  // namespace velkor::test

// The INI file form that this system writes, made from an iniparser
// dictionary, and the whole-file lock that callers sharing an INI file take.
//
// Writing replaces the file atomically (a temporary file renamed over it),
// which also replaces its inode: a lock taken on the old inode no longer
// excludes anyone. file_lock therefore re-checks after locking that it holds
// the file now at the path, and locks again when a writer replaced it.
#pragma once

#include <string>
#include <string_view>

#include "root/io.h"

struct _dictionary_;

namespace velkor::ini {

// The dump form: keys without a section first (one line each), then for
// each section "\n[%s]\n" and one "%-8s = %s\n" line per key, the option
// name without its section. A value that iniparser would not read back
// as it is (a ';' or '#', blanks at either end, a leading quote, a trailing
// backslash) is quoted.
std::string dump_form(const _dictionary_* d);

// The value text as it goes after "= ".
std::string value_text(std::string_view value);

// Writes the dump form atomically to a board path (mode and owner kept).
bool save(const _dictionary_* d, std::string_view path);

// An exclusive flock on a board path for as long as the object lives,
// always on the inode the path names (see above). The file is created
// empty when missing; the lock holds nothing when it cannot be opened.
class file_lock {
 public:
  explicit file_lock(std::string_view path);
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  io::unique_fd fd_;
};

}  // namespace velkor::ini

// Host-side file helpers; see files.h.
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace velkor::sim {

namespace {
// Loops because write() may take part of the data; what was taken is cut from the front and the
// rest is offered again. A return of 0 counts as failure, so the loop can't spin without progress.
// Empty data succeeds without a call.
bool write_fd_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// "/a/b" gives "/a"; a bare name and a file directly under the root both give an empty string,
// which write_text takes as no directory to create.
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}
}  // namespace

// Text beyond `limit` is cut off without an error, so callers can ask for a prefix. A read error
// drops what was read so far, while an empty file gives an empty string.
std::optional<std::string> read_text(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  bool ok = true;
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

// The chmod sets `mode` whatever the umask, but on the last directory alone; it also applies when
// the directory already existed.
bool make_dirs(const std::string& path, mode_t mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return false;
  return ::chmod(path.c_str(), mode) == 0;
}

// lstat does not follow links, so a dangling symlink counts as existing; is_dir follows them.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_text(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = parent_of(path);
  if (!dir.empty() && !is_dir(dir) && !make_dirs(dir)) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write_fd_all(fd, data);
  // open() applies the umask and ignores `mode` for an existing file, so the mode is set again
  // here. The call stands before `&& ok` so that it runs even after a failed write, as does the
  // close below.
  ok = ::fchmod(fd, mode) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

bool replace_text(const std::string& path, std::string_view data, mode_t mode) {
  std::string dir = parent_of(path);
  std::string base = path.substr(dir.size() + 1);
  // "/a/b" is written as "/a/.b.sim-tmp". Staying in the same directory keeps both names on one
  // file system, which rename() needs.
  std::string tmp = dir + "/." + base + ".sim-tmp";
  if (!write_text(tmp, data, mode)) return false;
  if (::rename(tmp.c_str(), path.c_str()) == 0) return true;
  (void)::unlink(tmp.c_str());  // the rename failed; nothing else to undo
  return false;
}

bool append_text(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, data.data(), data.size());  // one write: lines never interleave
  ::close(fd);
  // A short write is reported as failure and not continued, as a second write could land after
  // another process's line.
  return n == static_cast<ssize_t>(data.size());
}

long to_long(std::string_view text, long fallback) {
  std::string s(text);
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  char* end = nullptr;
  // Base 0 reads "0x10" as 16 and "010" as 8. Text after the number is ignored, so "12 rpm" gives
  // 12.
  long v = std::strtol(p, &end, 0);
  return end == p ? fallback : v;
}

double to_double(std::string_view text, double fallback) {
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() ? fallback : v;
}

// The first '=' splits a line, so "a=b=c" stores "b=c" under "a". Lines without '=' are skipped,
// spaces are kept, and a repeated key keeps its last value.
kv_map parse_kv(std::string_view text) {
  kv_map kv;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
    pos = nl == text.npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == line.npos) continue;
    kv[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  return kv;
}

std::string format_kv(const kv_map& kv) {
  std::string out;
  for (const auto& [k, v] : kv) out += k + "=" + v + "\n";
  return out;
}

std::optional<kv_map> read_kv(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return parse_kv(*text);
}

std::string kv_get(const kv_map& kv, const std::string& key, const std::string& fallback) {
  auto it = kv.find(key);
  return it == kv.end() ? fallback : it->second;
}

// The fallback serves both a missing key and a value with no leading number; kv_get, in contrast,
// returns an empty value as it is.
long kv_long(const kv_map& kv, const std::string& key, long fallback) {
  auto it = kv.find(key);
  return it == kv.end() ? fallback : to_long(it->second, fallback);
}

double kv_double(const kv_map& kv, const std::string& key, double fallback) {
  auto it = kv.find(key);
  return it == kv.end() ? fallback : to_double(it->second, fallback);
}

bool attr_writer::put(const std::string& path, const std::string& text) {
  auto it = last_.find(path);
  if (it != last_.end() && it->second == text) return true;
  if (!replace_text(path, text)) return false;
  // Remembered after a successful write, so a failed one is tried again on the next call. Changes
  // made to the file by others go unnoticed until forget() drops the entry.
  last_[path] = text;
  return true;
}

std::string quote_word(std::string_view word) {
  // An empty word needs quotes too, or it would vanish from the line.
  bool plain = !word.empty();
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("_./:=,@%+-").find(c) != std::string_view::npos;
    if (!ok) plain = false;
  }
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // A single quote can't be escaped inside single quotes: close, add an escaped quote, reopen.
    // "it's" becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "'";
}

}  // namespace velkor::sim

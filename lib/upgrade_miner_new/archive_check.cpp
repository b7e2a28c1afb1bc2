// The member check of an upgrade archive, before anything is extracted: the
// archive is extracted into /tmp/ as root, so a member that names a path
// outside it, or a link through which a later member would be written
// outside it, would let a package overwrite any file of the board.
//
// The tar stream (ustar, GNU long names, pax path/linkpath/size records) is
// read block by block as gzip -dc produces it, in a second thread of the
// caller that ends with the child. Refused: absolute names, ".." components,
// symbolic links that are absolute or climb above the extraction directory,
// hard links that are absolute, climb, or name a symbolic link member,
// members below a symbolic link member, data on link and directory headers,
// any other member type, bad header checksums and an archive without its end.
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "root/io.h"
#include "upgrade_miner_new/package.h"

namespace velkor::upgrade {

namespace {
constexpr size_t BLOCK = 512;
constexpr uint64_t META_MAX = 64 * 1024;  // a pax record set or a GNU long name
constexpr size_t SYMLINKS_MAX = 10000;     // bounds the check's memory on the board

std::string field(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return {reinterpret_cast<const char*>(p), len};
}

// Octal (blank or NUL padded) or GNU base-256; nothing when malformed.
std::optional<uint64_t> number(const uint8_t* p, size_t n) {
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return std::nullopt;  // negative or too large
    uint64_t v = 0;
    for (size_t i = 1; i < n; ++i) {
      if (v >> 56) return std::nullopt;
      v = v << 8 | p[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  uint64_t v = 0;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, any = true) {
    if (v >> 60) return std::nullopt;
    v = v << 3 | static_cast<uint64_t>(p[i] - '0');
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  return any ? std::optional<uint64_t>(v) : std::optional<uint64_t>(0);
}

bool checksum_ok(const uint8_t* b) {
  auto want = number(b + 148, 8);
  uint64_t u = 0;
  int64_t s = 0;
  for (size_t i = 0; i < BLOCK; ++i) {
    uint8_t c = (i >= 148 && i < 156) ? ' ' : b[i];
    u += c;
    s += static_cast<int8_t>(c);
  }
  return want && (*want == u || static_cast<int64_t>(*want) == s);
}

bool all_zero(const uint8_t* b) {
  for (size_t i = 0; i < BLOCK; ++i)
    if (b[i]) return false;
  return true;
}

// The components of a relative name without "" and "."; nothing when the
// name is absolute, empty or climbs with "..".
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> out;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view c = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (c.empty() || c == ".") continue;
    if (c == "..") return std::nullopt;
    out.emplace_back(c);
  }
  return out;
}

std::string join(const std::vector<std::string>& c, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? "/" : "") + c[i];
  return s;
}

// A symbolic link's target stays inside when, read from the link's own
// directory, it never climbs above the extraction directory.
bool link_stays_inside(size_t dir_depth, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(dir_depth);
  while (!target.empty()) {
    size_t slash = target.find('/');
    std::string_view c = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (c.empty() || c == ".") continue;
    if (c == ".." ? --depth < 0 : (++depth, false)) return false;
  }
  return true;
}

// Applies the records "<len> <key>=<value>\n" of a pax header.
bool parse_pax(std::string_view d, std::optional<std::string>& path,
               std::optional<std::string>& link, std::optional<uint64_t>& size) {
  while (!d.empty()) {
    size_t sp = d.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp > 8) return false;
    size_t len = 0;
    for (char c : d.substr(0, sp)) {
      if (c < '0' || c > '9') return false;
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    if (len <= sp + 1 || len > d.size() || d[len - 1] != '\n') return false;
    std::string_view rec = d.substr(sp + 1, len - sp - 2);
    d.remove_prefix(len);
    size_t eq = rec.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    if (key == "path") path = std::string(value);
    if (key == "linkpath") link = std::string(value);
    if (key == "size") {
      uint64_t v = 0;
      if (value.empty() || value.size() > 18) return false;
      for (char c : value) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      size = v;
    }
    if (key.starts_with("GNU.sparse")) return false;
  }
  return true;
}
}  // namespace

void member_check::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
}

void member_check::feed(const uint8_t* p, size_t n) {
  while (n > 0 && state_ != state::end && error_.empty()) {
    if (state_ == state::data && block_.empty() && left_ >= BLOCK) {
      size_t skip =
          static_cast<size_t>(std::min<uint64_t>(left_ / BLOCK * BLOCK, n / BLOCK * BLOCK));
      if (skip > 0) {  // whole blocks of file data are skipped without copying
        left_ -= skip;
        p += skip;
        n -= skip;
        if (left_ == 0) state_ = state::header;
        continue;
      }
    }
    size_t take = std::min(n, BLOCK - block_.size());
    block_.insert(block_.end(), p, p + take);
    p += take;
    n -= take;
    if (block_.size() == BLOCK) {
      on_block(block_.data());
      block_.clear();
    }
  }
}

void member_check::on_block(const uint8_t* b) {
  if (state_ == state::header) return on_header(b);
  if (state_ == state::meta) meta_.append(reinterpret_cast<const char*>(b), BLOCK);
  left_ -= BLOCK;
  if (left_ > 0) return;
  if (state_ == state::meta) on_meta_done();
  state_ = state::header;
}

void member_check::on_header(const uint8_t* b) {
  if (all_zero(b)) {
    state_ = state::end;  // tar stops at the first zero block too
    return;
  }
  if (!checksum_ok(b)) return fail("a header with a bad checksum");
  auto size = number(b + 124, 12);
  if (!size) return fail("a header with a malformed size");
  const char type = static_cast<char>(b[156]);
  uint64_t data = next_size_.value_or(*size);
  if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
    if (*size > META_MAX) return fail("an oversized extended header");
    meta_type_ = type;
    meta_len_ = *size;
    meta_.clear();
    left_ = (*size + BLOCK - 1) / BLOCK * BLOCK;
    state_ = left_ ? state::meta : state::header;
    if (!left_) on_meta_done();
    return;
  }
  member m;
  m.type = type == '\0' || type == '7' ? '0' : type;
  std::string name = field(b, 100);
  if (std::memcmp(b + 257, "ustar\0", 6) == 0 && b[345]) name = field(b + 345, 155) + "/" + name;
  m.name = next_path_.value_or(name);
  m.link = next_link_.value_or(field(b + 157, 100));
  m.size = data;
  next_path_.reset();
  next_link_.reset();
  next_size_.reset();
  admit(m);
  if (!error_.empty()) return;
  left_ = (data + BLOCK - 1) / BLOCK * BLOCK;
  if (left_) state_ = state::data;
}

void member_check::on_meta_done() {
  std::string d = meta_.substr(0, static_cast<size_t>(meta_len_));
  // A member named by two headers would be named by whichever tar prefers:
  // such an archive is refused rather than guessed at.
  std::optional<std::string> path, link;
  std::optional<uint64_t> size;
  if (meta_type_ == 'L') path = d.substr(0, d.find('\0'));
  if (meta_type_ == 'K') link = d.substr(0, d.find('\0'));
  if (meta_type_ == 'x' && !parse_pax(d, path, link, size)) return fail("a malformed pax header");
  if ((path && next_path_) || (link && next_link_) || (size && next_size_))
    return fail("a member named twice");
  if (path) next_path_ = std::move(path);
  if (link) next_link_ = std::move(link);
  if (size) next_size_ = size;
  if (meta_type_ == 'g') {
    std::optional<std::string> p, l;
    std::optional<uint64_t> s;
    if (!parse_pax(d, p, l, s) || p || l || s) fail("a global pax header naming members");
  }
}

void member_check::admit(member m) {
  static const std::string_view known = "0125";
  if (known.find(m.type) == std::string_view::npos)
    return fail("member " + m.name + ": unsupported type '" + std::string(1, m.type) + "'");
  if (m.type != '0' && m.size != 0)
    return fail("member " + m.name + ": data on a link or directory");
  auto c = components(m.name);
  if (!c) return fail("member " + m.name + ": absolute or climbing name");
  if (c->empty() && m.type != '5') return fail("member " + m.name + ": names the directory itself");
  // Nothing may be written through, or over, a symbolic link that the
  // archive made.
  for (size_t n = 1; n <= c->size(); ++n)
    if (symlinks_.count(join(*c, n)))
      return fail("member " + m.name + ": through or over a symbolic link");
  if (m.type == '2') {
    if (!link_stays_inside(c->size() - 1, m.link))
      return fail("member " + m.name + ": symbolic link to " + m.link + " leaves the directory");
    if (symlinks_.size() >= SYMLINKS_MAX) return fail("too many symbolic links");
    symlinks_.insert(join(*c, c->size()));
  }
  if (m.type == '1') {
    auto t = components(m.link);
    if (!t || t->empty())
      return fail("member " + m.name + ": hard link to " + m.link + " leaves the directory");
    for (size_t n = 1; n <= t->size(); ++n)
      if (symlinks_.count(join(*t, n)))
        return fail("member " + m.name + ": hard link through a symbolic link");
  }
  if (keep_) members_.push_back(std::move(m));
}

result member_check::finish() const {
  if (!error_.empty()) return result::fail(error_);
  if (state_ != state::end) return result::fail("the archive ends before its end marker");
  return result::ok();
}

result check_archive(const std::string& host_path, std::vector<member>* members) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result::from_errno("pipe");
  io::unique_fd rd(fds[0]), wr(fds[1]);
  member_check check(members != nullptr);
  // The reader drains the pipe to its end, so gzip never blocks or dies of
  // a closed pipe and its exit status stays meaningful.
  std::thread reader([&] {
    uint8_t buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(rd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      check.feed(buf, static_cast<size_t>(n));
    }
  });
  io::exec_spec spec;
  spec.argv = {"gzip", "-dc", host_path};
  spec.stdout_fd = wr.get();
  int status = io::exec(spec);
  wr.reset();  // the reader sees the end once the child's copy is gone too
  reader.join();
  if (status != 0) return result::fail("gzip -dc failed (status " + std::to_string(status) + ")");
  if (members) *members = check.members();
  return check.finish();
}

}  // namespace velkor::upgrade

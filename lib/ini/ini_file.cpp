// The INI dump form and the file lock; see ini_file.h.
#include "ini/ini_file.h"

#include <iniparser.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "root/root.h"

namespace velkor::ini {

namespace {

void key_line(std::string& out, const char* name, const char* value) {
  // "%-8s = %s\n"
  const size_t len = std::strlen(name);
  out += name;
  if (len < 8) out.append(8 - len, ' ');
  out += " = " + value_text(value ? value : "") + "\n";
}

// Every key "<section>:<option>" of `section`, in dictionary order.
void section_keys(std::string& out, const dictionary* d, std::string_view section) {
  for (ssize_t i = 0; i < d->size; ++i) {
    const char* k = d->key[i];
    if (!k) continue;
    std::string_view key(k);
    if (key.size() > section.size() && key.compare(0, section.size(), section) == 0 &&
        key[section.size()] == ':')
      key_line(out, k + section.size() + 1, d->val[i]);
  }
}

}  // namespace

std::string value_text(std::string_view v) {
  // The reader strips every isspace() character at either end, and a line
  // that ends in a backslash continues on the next one.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const bool needs = v.find_first_of(";#") != std::string_view::npos ||
                     (!v.empty() && (blank(v.front()) || blank(v.back()) || v.front() == '"' ||
                                     v.front() == '\'' || v.back() == '\\'));
  if (!needs) return std::string(v);
  if (v.find('"') == std::string_view::npos) return "\"" + std::string(v) + "\"";
  if (v.find('\'') == std::string_view::npos) return "'" + std::string(v) + "'";
  return std::string(v);  // holds both quotes: no form reads it back whole
}

std::string dump_form(const _dictionary_* d) {
  std::string out;
  if (!d) return out;
  section_keys(out, d, "");  // keys that precede every section
  for (ssize_t i = 0; i < d->size; ++i) {
    const char* k = d->key[i];
    if (!k || std::strchr(k, ':')) continue;
    out += "\n[" + std::string(k) + "]\n";
    section_keys(out, d, k);
  }
  return out;
}

bool save(const _dictionary_* d, std::string_view path) {
  return io::write_file_atomic(path, dump_form(d), 0644);
}

file_lock::file_lock(std::string_view path) {
  const std::string real = root_path(path);
  for (int tries = 0; tries < 100; ++tries) {
    io::unique_fd fd = io::open(path, O_RDWR | O_CREAT, 0644);
    if (!fd) return;
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return;
    struct stat held {}, now {};
    if (::fstat(fd.get(), &held) == 0 && ::stat(real.c_str(), &now) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
      fd_ = std::move(fd);
      return;
    }
    // A writer renamed a new file over the one we locked: lock that one.
  }
}

}  // namespace velkor::ini

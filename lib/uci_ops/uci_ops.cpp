// The UCI access layer: one call reads or writes one option of one named
// section of one configuration file, on the reader and writer of uci_file.
//
// Every call loads the file afresh and drops it before returning; setters
// save the whole file atomically before they return, so the change is in the
// file (and a power cut leaves the old file or the new one). Nothing is kept
// between calls and no lock is taken: calls may run in any thread.
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "root/io.h"
#include "root/root.h"
#include "uci_ops/uci_file.h"
#include "velkor.h"

// The handle's parts. The context remembers the file; the package is the
// parsed file; a section pointer points into the package's sections.
struct uci_context {
  std::string file;
};
struct uci_package : velkor::uci::package {};

namespace {

namespace u = velkor::uci;

constexpr size_t k_name_max = 1024;  // the expanded name: at most 1023 characters

std::string expand(const char* fmt, va_list ap) {
  if (!fmt) return {};
  char buf[k_name_max];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  return n < 0 ? std::string() : std::string(buf);
}

u::section* as_section(uci_section* s) { return reinterpret_cast<u::section*>(s); }
uci_section* as_handle(u::section* s) { return reinterpret_cast<uci_section*>(s); }

char* dup(const std::string& s) { return ::strdup(s.c_str()); }

long to_long(const char* s) { return std::strtol(s, nullptr, 0); }

// Opens a file as a handle without a section; none when it does not load.
uci* open_file(const char* file) {
  std::unique_ptr<uci> h(new (std::nothrow) uci{});
  std::unique_ptr<uci_context> ctx(new (std::nothrow) uci_context{});
  if (!h || !ctx) {
    _log(LOG_ERR, "failed to alloc context %s\n", file);
    return nullptr;
  }
  ctx->file = file;
  std::optional<u::package> pkg = u::load(file);
  if (!pkg) return nullptr;
  auto data = std::make_unique<uci_package>();
  static_cast<u::package&>(*data) = std::move(*pkg);
  h->ctx = ctx.release();
  h->pkg = data.release();
  return h.release();
}

// Frees the handle; saves first when asked. False when the save failed (the
// file then keeps its old content).
bool release(uci* h, bool save) {
  if (!h) return true;
  bool ok = true;
  if (save && h->ctx && h->pkg) ok = u::save(h->ctx->file, *h->pkg);
  delete h->pkg;
  delete h->ctx;
  delete h;
  return ok;
}

// The string option `name` of the handle's section, or null.
const u::option* string_option(const uci* h, const std::string& name) {
  if (!h || !h->section) return nullptr;
  const u::option* o = as_section(h->section)->find(name);
  return (o && !o->is_list && !o->values.empty() && !o->values[0].empty()) ? o : nullptr;
}

// Shared by both string getters: `loud` adds the load message.
char* get_string(const char* file, const char* section, const std::string& name, bool loud) {
  uci* h = uci_init_by_section(file, section);
  if (!h) {
    if (loud) _log(LOG_ERR, "failed to load config: %s\n", file ? file : "");
    return nullptr;
  }
  char* out = nullptr;
  if (const u::option* o = string_option(h, name))
    out = dup(o->values[0]);
  else
    _log(LOG_WARNING, "failed to find option %s in file %s\n", name.c_str(), file);
  release(h, false);
  return out;
}

// The list option `list`, with the list getters' messages; null if none.
const u::option* list_option(const uci* h, const char* list, const char* file) {
  const u::option* o = as_section(h->section)->find(list ? list : "");
  if (!o) {
    _log(LOG_WARNING, "failed to find list %s in file %s\n", list ? list : "", file);
    return nullptr;
  }
  if (!o->is_list) {
    _log(LOG_WARNING, "%s in file %s is not list\n", list, file);
    return nullptr;
  }
  return o;
}

std::string package_of(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// Creates a missing file empty, as the first save of a new file needs it.
void create_if_missing(const char* file) {
  if (::access(velkor::root_path(file).c_str(), F_OK) == 0) return;
  velkor::io::unique_fd fd = velkor::io::open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!fd) _log(LOG_ERR, "failed to load config: %s\n", file);
}

// The setter behind every exported one; `name` is already expanded.
int set_string(const char* file, const char* pkgname, const char* section, const std::string& name,
               const char* value) {
  if (!file || !section) return -1;
  create_if_missing(file);
  uci* h = open_file(file);
  if (!h) return -1;
  u::section* s = h->pkg->find(section);
  if (!s) {
    const std::string type = pkgname ? pkgname : "";
    if (!u::valid_name(section) || !u::valid_type(type)) {
      _log(LOG_ERR, "failed to add section %s in file %s\n", section, file);
      release(h, false);
      return -1;
    }
    h->pkg->sections.push_back({type, section, {}});
    s = &h->pkg->sections.back();
  }
  if (!value || !u::valid_name(name)) {
    _log(LOG_ERR, "failed to set option %s in file %s\n", name.c_str(), file);
    release(h, false);
    return -1;
  }
  u::option* o = s->find(name);
  if (!*value) {
    // The file format has no empty string option: setting one removes it.
    if (o) s->options.erase(s->options.begin() + (o - s->options.data()));
  } else if (o) {
    o->is_list = false;
    o->values.assign(1, value);
  } else {
    s->options.push_back({name, false, {value}});
  }
  return release(h, true) ? 0 : -1;
}

}  // namespace

extern "C" {

uci* uci_init_by_section(const char* file, const char* section) noexcept try {
  if (!file || !section) return nullptr;
  uci* h = open_file(file);
  if (!h) return nullptr;
  u::section* s = h->pkg->find(section);
  if (!s) {
    release(h, false);
    _log(LOG_DEBUG, "failed to find section %s in file %s\n", section, file);
    return nullptr;
  }
  h->section = as_handle(s);
  return h;
} catch (...) {
  return nullptr;
}

void uci_deinit(uci* h, int save) noexcept try {
  (void)release(h, save != 0);  // the C signature has no way to report a failed save
} catch (...) {
}

int uci_find_section(const char* file, const char* section) noexcept try {
  if (!file || !section) return 0;
  std::optional<u::package> pkg = u::load(file);
  return pkg && pkg->find(section) ? 1 : 0;
} catch (...) {
  return 0;
}

int uci_find_option(const char* file, const char* section, const char* option, ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string name = expand(option, ap);
  va_end(ap);
  uci* h = uci_init_by_section(file, section);
  const int found = string_option(h, name) ? 1 : 0;
  release(h, false);
  return found;
} catch (...) {
  return 0;
}

int _uci_find_option(uci* h, const char* option, ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string name = expand(option, ap);
  va_end(ap);
  return string_option(h, name) ? 1 : 0;
} catch (...) {
  return 0;
}

char* uci_get_option_string(const char* file, const char* section, const char* option,
                            ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string name = expand(option, ap);
  va_end(ap);
  return get_string(file, section, name, false);
} catch (...) {
  return nullptr;
}

char* _uci_get_option_string(const char* file, const char* section, const char* option,
                             ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string name = expand(option, ap);
  va_end(ap);
  return get_string(file, section, name, true);
} catch (...) {
  return nullptr;
}

long uci_get_option_long(const char* file, const char* section, const char* option,
                         ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string name = expand(option, ap);
  va_end(ap);
  char* s = get_string(file, section, name, false);
  if (!s) return -1;
  const long v = to_long(s);
  std::free(s);
  return v;
} catch (...) {
  return -1;
}

int uci_set_option_string_with_package(const char* file, const char* package, const char* section,
                                       const char* option, const char* value, ...) noexcept try {
  va_list ap;
  va_start(ap, value);
  const std::string name = expand(option, ap);
  va_end(ap);
  return set_string(file, package, section, name, value);
} catch (...) {
  return -1;
}

int uci_set_option_string(const char* file, const char* section, const char* option,
                          const char* value, ...) noexcept try {
  va_list ap;
  va_start(ap, value);
  const std::string name = expand(option, ap);
  va_end(ap);
  if (!file) return -1;
  return set_string(file, package_of(file).c_str(), section, name, value);
} catch (...) {
  return -1;
}

int uci_set_option_long(const char* file, const char* section, const char* option, long value,
                        ...) noexcept try {
  va_list ap;
  va_start(ap, value);
  const std::string name = expand(option, ap);
  va_end(ap);
  if (!file) return -1;
  char text[32];
  std::snprintf(text, sizeof text, "%ld", value);
  return set_string(file, package_of(file).c_str(), section, name, text);
} catch (...) {
  return -1;
}

int uci_list_get_len(const char* file, const char* section, const char* list) noexcept try {
  uci* h = uci_init_by_section(file, section);
  if (!h) return -1;
  const u::option* o = list_option(h, list, file);
  const int n = o ? static_cast<int>(o->values.size()) : -1;
  release(h, false);
  return n;
} catch (...) {
  return -1;
}

char* uci_list_get_string(const char* file, const char* section, const char* list,
                          int index) noexcept try {
  uci* h = uci_init_by_section(file, section);
  if (!h) return nullptr;
  char* out = nullptr;
  const u::option* o = list_option(h, list, file);
  if (o && index >= 0 && static_cast<size_t>(index) < o->values.size())
    out = dup(o->values[static_cast<size_t>(index)]);
  release(h, false);
  return out;
} catch (...) {
  return nullptr;
}

long uci_list_get_long(const char* file, const char* section, const char* list,
                       int index) noexcept try {
  char* s = uci_list_get_string(file, section, list, index);
  if (!s) return -1;
  const long v = to_long(s);
  std::free(s);
  return v;
} catch (...) {
  return -1;
}

int uci_delete_option(const char* file, const char* section, const char* option, ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string name = expand(option, ap);
  va_end(ap);
  if (!file || !section) return 0;
  uci* h = open_file(file);
  if (!h) return 0;  // nothing to delete
  u::section* s = h->pkg->find(section);
  if (!s) {
    release(h, false);  // nothing changed: the file stays as it is, comments and all
    return 0;
  }
  const u::option* o = s->find(name);
  if (!o) {
    _log(LOG_ERR, "failed to set option %s in file %s\n", name.c_str(), file);
    release(h, false);
    return -1;
  }
  s->options.erase(s->options.begin() + (o - s->options.data()));
  return release(h, true) ? 0 : -1;
}
catch (...) {
  return -1;
}

}  // extern "C"

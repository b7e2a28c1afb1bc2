// The INI access layer: one call reads or writes one key of one section of
// one INI file, on iniparser.
//
// Every call loads the whole file into a dictionary and frees it before
// returning; a setter writes the whole dictionary back in the dump form
// (ini_file.h), atomically. Keys are "<section>:<option>" and compare
// without regard to case (iniparser folds them). No lock is taken here:
// callers that share a file lock around each call (ini_file.h file_lock).
#include <iniparser.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ini/ini_file.h"
#include "root/root.h"
#include "velkor.h"

namespace {

constexpr size_t k_key_max = 1024;  // "<section>:<option>", at most 1023 characters

int quiet_errors(const char*, ...) { return 0; }

// The dictionary of a loaded file, freed on every path.
struct dict {
  dictionary* d = nullptr;
  explicit dict(const char* file) {
    // iniparser reports syntax errors on standard error; the layer's
    // callers only need "could not load".
    static std::once_flag quiet;
    std::call_once(quiet, [] { iniparser_set_error_callback(quiet_errors); });
    if (file) d = iniparser_load(velkor::root_path(file).c_str());
  }
  ~dict() {
    if (d) iniparser_freedict(d);
  }
  dict(const dict&) = delete;
  dict& operator=(const dict&) = delete;
};

std::string make_key(const char* section, const char* fmt, va_list ap) {
  char buf[k_key_max];
  int n = std::snprintf(buf, sizeof buf, "%s:", section ? section : "");
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf - 1 && fmt)
    (void)std::vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n), fmt, ap);  // cut is fine
  return buf;
}

// Loads the file; logs the load failure of every operation but ini_dump.
bool loaded(const dict& d, const char* file, const char* section) {
  if (d.d) return true;
  _log(LOG_DEBUG, "failed to find section %s in file %s\n", section ? section : "",
       file ? file : "");
  return false;
}

// The setter behind the three exported ones.
int set_value(const char* file, const char* section, const std::string& key, const char* value) {
  dict d(file);
  if (!loaded(d, file, section)) return 0;
  // A line break would end the key's line and start another key or section.
  if (!value || std::strpbrk(value, "\r\n")) return -1;
  // A key is written under its section's header: give it one if missing,
  // or the value would be accepted and then never written.
  if (section && *section && iniparser_find_entry(d.d, section) == 0 && iniparser_set(d.d, section, nullptr) != 0)
    return -1;
  const int rc = iniparser_set(d.d, key.c_str(), value);
  if (rc == 0) (void)velkor::ini::save(d.d, file);  // a failed save leaves the old file; unreported
  return rc;
}

}  // namespace

extern "C" {

int ini_save(struct _dictionary_* d, const char* file) noexcept try {
  if (!d || !file) return -1;
  return velkor::ini::save(d, file) ? 0 : -1;
} catch (...) {
  return -1;
}

int ini_find_section(const char* file, const char* section) noexcept try {
  dict d(file);
  if (!loaded(d, file, section) || !section) return 0;
  const int n = iniparser_getsecnkeys(d.d, section);
  return n > 0 ? n : 0;
} catch (...) {
  return 0;
}

int ini_find_option(const char* file, const char* section, const char* option, ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string key = make_key(section, option, ap);
  va_end(ap);
  dict d(file);
  if (!loaded(d, file, section)) return 0;
  return iniparser_find_entry(d.d, key.c_str()) ? 1 : 0;
} catch (...) {
  return 0;
}

char* ini_get_string(const char* file, const char* section, const char* option, ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string key = make_key(section, option, ap);
  va_end(ap);
  dict d(file);
  if (!loaded(d, file, section)) return nullptr;
  const char* v = iniparser_getstring(d.d, key.c_str(), nullptr);
  return v ? ::strdup(v) : nullptr;
} catch (...) {
  return nullptr;
}

long ini_get_long(const char* file, const char* section, const char* option, ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string key = make_key(section, option, ap);
  va_end(ap);
  dict d(file);
  if (!loaded(d, file, section)) return 0;
  // Not iniparser_getlongint: a key that names a section ("[a:b]" for
  // section "a", option "b") has no value, and it would pass NULL to strtol.
  const char* v = iniparser_getstring(d.d, key.c_str(), nullptr);
  return v ? std::strtol(v, nullptr, 0) : -1;
} catch (...) {
  return 0;
}

double ini_get_double(const char* file, const char* section, const char* option, ...) noexcept try {
  va_list ap;
  va_start(ap, option);
  const std::string key = make_key(section, option, ap);
  va_end(ap);
  dict d(file);
  if (!loaded(d, file, section)) return 0.0;
  const char* v = iniparser_getstring(d.d, key.c_str(), nullptr);  // as above, for atof
  return v ? std::atof(v) : 0.0;
} catch (...) {
  return 0.0;
}

int ini_set_string(const char* file, const char* section, const char* option, const char* value,
                   ...) noexcept try {
  va_list ap;
  va_start(ap, value);
  const std::string key = make_key(section, option, ap);
  va_end(ap);
  return set_value(file, section, key, value);
} catch (...) {
  return -1;
}

int ini_set_long(const char* file, const char* section, const char* option, long value,
                 ...) noexcept try {
  va_list ap;
  va_start(ap, value);
  const std::string key = make_key(section, option, ap);
  va_end(ap);
  char text[32];
  std::snprintf(text, sizeof text, "%ld", value);
  return set_value(file, section, key, text);
} catch (...) {
  return -1;
}

int ini_set_double(const char* file, const char* section, const char* option, double value,
                   ...) noexcept try {
  va_list ap;
  va_start(ap, value);
  const std::string key = make_key(section, option, ap);
  va_end(ap);
  char text[512];  // "%.1f" of the largest double has some 310 digits
  std::snprintf(text, sizeof text, "%.1f", value);
  return set_value(file, section, key, text);
} catch (...) {
  return -1;
}

int ini_dump(const char* file) noexcept try {
  dict d(file);
  if (!d.d) {
    _log(LOG_DEBUG, "failed to find file %s\n", file ? file : "");
    return 0;
  }
  const std::string text = velkor::ini::dump_form(d.d);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
} catch (...) {
  return 0;
}

}  // extern "C"

// The INI layer over an arbitrary file: every getter and a setter of the
// layer on the first section and key found, and the dump form read back:
// the dictionary of the written form equals the dictionary that was read
// (for the names and values of the form this system writes; other input
// only has to load and be written without a fault).
#include <iniparser.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ini/ini_file.h"
#include "velkor.h"

using namespace velkor;

namespace {
constexpr const char* FILE_PATH = "/tmp/fuzz.ini";

int quiet(const char*, ...) { return 0; }

// The round trip is promised for names of the form this system writes
// (letters, digits, '_', '-', '.' and inner blanks: no ':' that splits a
// key, no '[' that starts a section line, no comment character) and for
// values that fit one of the quoted forms (not both kinds of quote).
bool has_no_dump_form(const dictionary* d) {
  auto plain_name = [](const char* k) {
    for (const char* p = k; *p; ++p)
      if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("_-. :", *p)) return false;
    return k[0] != ' ' && k[0] != ':';
  };
  for (ssize_t i = 0; i < d->size; ++i) {
    if (d->val[i] && std::strchr(d->val[i], '"') && std::strchr(d->val[i], '\'')) return true;
    if (!d->key[i]) continue;
    if (!plain_name(d->key[i])) return true;
    if (!d->val[i] && std::strchr(d->key[i], ':')) return true;  // a section "a:b"
    const char* colon = std::strchr(d->key[i], ':');
    if (colon && std::strchr(colon + 1, ':')) return true;  // an option "b:c" in a section
  }
  return false;
}

// Every key of `a` is in `b` with the same value, and the counts agree.
bool same(const dictionary* a, const dictionary* b) {
  if (a->n != b->n) return false;
  for (ssize_t i = 0; i < a->size; ++i) {
    if (!a->key[i]) continue;
    const char* v = iniparser_getstring(const_cast<dictionary*>(b), a->key[i], nullptr);
    const char* w = a->val[i];
    if (!v && !w) continue;
    if (!v || !w || std::strcmp(v, w) != 0) return false;
  }
  return true;
}

void layer_calls(const dictionary* d) {
  const char* sec = iniparser_getnsec(d) > 0 ? iniparser_getsecname(d, 0) : "fan";
  std::string key = "x";
  for (ssize_t i = 0; i < d->size; ++i)
    if (d->key[i] && std::strchr(d->key[i], ':')) key = std::strchr(d->key[i], ':') + 1;
  (void)ini_find_section(FILE_PATH, sec);
  (void)ini_find_option(FILE_PATH, sec, "%s", key.c_str());
  std::free(ini_get_string(FILE_PATH, sec, "%s", key.c_str()));
  (void)ini_get_long(FILE_PATH, sec, "%s", key.c_str());
  (void)ini_get_double(FILE_PATH, sec, "%s", key.c_str());
  (void)ini_set_long(FILE_PATH, sec, "%s", 42L, key.c_str());
  (void)ini_set_string(FILE_PATH, sec, "%s_new", "v;#'", key.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iniparser_set_error_callback(quiet);
  fuzz::board_root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::put_file(FILE_PATH, fuzz::as_text(data, size));
  const std::string path = fuzz::host_path(FILE_PATH);
  dictionary* first = iniparser_load(path.c_str());
  if (!first) return 0;
  std::string dump = ini::dump_form(first);
  fuzz::put_file("/tmp/fuzz-dump.ini", dump);
  dictionary* second = iniparser_load(fuzz::host_path("/tmp/fuzz-dump.ini").c_str());
  const bool has_form = !has_no_dump_form(first);
  if (has_form) fuzz::check(second != nullptr, "the dump form loads");
  if (has_form && second && !same(first, second)) {
    std::fprintf(stderr, "first:\n%s\nsecond:\n%s\n", dump.c_str(), ini::dump_form(second).c_str());
    fuzz::check(false, "the dump form reads back");
  }
  if (second) iniparser_freedict(second);
  layer_calls(first);
  iniparser_freedict(first);
  return 0;
}

// The common power backend: a supply behind the kernel's power-supply class
// driver, one attribute file per quantity. Unbuffered reads refresh copies
// under /tmp/power/ that processes in buffered mode read instead of the
// driver (copies are written in place: numbers end with a newline, texts are
// whole 16-byte records). No locks: a process probes once at start-up.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "root/root.h"
#include "velkor.h"

namespace {

enum attr { VERSION, NAME, ENABLE, VOUT, VOUT_SET, IOUT, ERRORS, STATUS, COMMON_ERRORS,
            COMMON_STATUS, SW_VERSION, HW_VERSION, SERIAL_NO, VENDER, FAN_SPEED, TEMP, UPGRADE,
            ATTR_COUNT };
constexpr const char* k_attr_names[ATTR_COUNT] = {
    "version",   "name",          "enable",        "vout",       "vout_set",   "iout",
    "errors",    "status",        "common_errors", "common_status", "sw_version", "hw_version",
    "serial_no", "vender",        "fan_speed",     "temp",       "upgrade"};
enum { PATH_SYS = 0, PATH_TMP = 1, PATH_COUNT = 2 };
constexpr const char* k_bases[PATH_COUNT] = {"/sys/class/tarnix_power_supply/power/", "/tmp/power/"};
constexpr int k_path_len = 128;
constexpr int k_text_len = 16;

char s_paths[ATTR_COUNT][PATH_COUNT][k_path_len];
bool s_use_buffer = false;

const char* path(attr a, int which) { return s_paths[a][which]; }

int read_number(attr a) {
  if (s_use_buffer) return file_read_positive_long(path(a, PATH_TMP));
  const int v = file_read_positive_long(path(a, PATH_SYS));
  (void)file_write_long(path(a, PATH_TMP), v);  // a failed read is copied too
  return v;
}

int read_text(attr a, char* out) {
  char buf[k_text_len] = {};
  if (s_use_buffer) {
    const int r = file_read_str(path(a, PATH_TMP), buf, k_text_len);
    if (r == 0) std::memcpy(out, buf, k_text_len);
    return r;
  }
  const int r = file_read_str(path(a, PATH_SYS), buf, k_text_len);
  if (r < 0) return r;  // the copy is left alone
  std::memcpy(out, buf, k_text_len);
  (void)file_write_str(path(a, PATH_TMP), buf, k_text_len);
  return 0;
}

int read_per_id(attr a, int id) {
  char sys[k_path_len + 16], tmp[k_path_len + 16];
  std::snprintf(sys, sizeof sys, "%s%d", path(a, PATH_SYS), id);
  std::snprintf(tmp, sizeof tmp, "%s%d", path(a, PATH_TMP), id);
  if (s_use_buffer) return file_exist(tmp) ? file_read_positive_long(tmp) : -1;
  const int v = file_exist(sys) ? file_read_positive_long(sys) : -1;
  (void)file_write_long(tmp, v);
  return v;
}

int common_probe() {
  for (int which = 0; which < PATH_COUNT; ++which)
    for (int a = 0; a < ATTR_COUNT; ++a)  // the base ends in '/', hence the doubled slash
      std::snprintf(s_paths[a][which], k_path_len, "%s/%s", k_bases[which], k_attr_names[a]);
  ::mkdir(velkor::root_path(k_bases[PATH_TMP]).c_str(), 0777);  // an existing one is fine
  return file_exist(path(NAME, PATH_SYS)) ? 0 : -1;
}

int set_buffered() {
  s_use_buffer = true;
  return 0;
}

int set_upgrade(const char* firmware_name, int) {
  if (!firmware_name) return -1;
  std::string line = std::string(firmware_name) + "\n";
  return file_write_str(path(UPGRADE, PATH_SYS), line.c_str(), static_cast<int>(line.size())) < 0 ? -1 : 0;
}

int get_vout_set() { return file_read_positive_long(path(VOUT_SET, PATH_SYS)); }
int set_vout_set(int v) { return file_write_long(path(VOUT_SET, PATH_SYS), v); }
int set_enable(int v) { return file_write_long(path(ENABLE, PATH_SYS), v); }

}  // namespace

extern "C" {
power_hal g_power_common_hal = {
    "", "", "", 0, nullptr, 5,
    set_buffered,
    common_probe,
    set_upgrade,
    [] { return read_number(VERSION); },
    [](char* n) { return read_text(NAME, n); },
    [] { return read_number(IOUT); },
    [] { return read_number(VOUT); },
    get_vout_set,
    set_vout_set,
    set_enable,
    [] { return read_number(ENABLE); },
    [] { return read_number(STATUS); },
    [] { return read_number(ERRORS); },
    [] { return read_number(COMMON_STATUS); },
    [] { return read_number(COMMON_ERRORS); },
    [](char* t) { return read_text(SW_VERSION, t); },
    [](char* t) { return read_text(HW_VERSION, t); },
    [](char* t) { return read_text(SERIAL_NO, t); },
    [] { return read_number(VENDER); },
    [](int id) { return read_per_id(FAN_SPEED, id); },
    [](int id) { return read_per_id(TEMP, id); },
};
}

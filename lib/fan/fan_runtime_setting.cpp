// The fan runtime settings: /tmp/fan_runtime.cfg, one INI section "Config"
// shared by the machine's programs. Every read or write holds an exclusive
// whole-file flock around one INI call, so each read-modify-write of the file
// is atomic between processes and threads. The INI layer replaces the file
// by renaming a new one over it (a killed writer never leaves half a file),
// so a lock taken on a file that was replaced meanwhile is dropped and taken
// again on the file now at the path.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "root/io.h"
#include "root/root.h"
#include "velkor.h"

namespace {
constexpr const char* k_file = "/tmp/fan_runtime.cfg";
constexpr const char* k_section = "Config";

// True while `fd` is still the file at the path.
bool still_current(int fd) {
  struct stat held {}, now {};
  return fstat(fd, &held) == 0 && stat(velkor::root_path(k_file).c_str(), &now) == 0 &&
         held.st_ino == now.st_ino && held.st_dev == now.st_dev;
}

int lock_setting() {
  for (;;) {
    int fd = velkor::io::open(k_file, O_RDWR).release();  // never creates the file
    if (fd < 0) return -1;
    int r;
    do r = flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      close(fd);
      return -1;
    }
    if (still_current(fd)) return fd;
    close(fd);  // replaced while we waited: lock the new one
  }
}

void unlock_setting(int fd) {
  if (fd == -1) {
    _log(LOG_ERR, "%s fd error", "unlock_setting");
    return;
  }
  flock(fd, LOCK_UN);
  close(fd);
}

// Runs one INI access under the lock (also when the lock could not be taken).
template <class F>
auto locked(F&& access) {
  const int fd = lock_setting();
  auto result = access();
  unlock_setting(fd);
  return result;
}

int ini_set_double_locked(const char* file, const char* section, const char* key, double value) {
  return locked([&] { return ini_set_double(file, section, "%s", value, key); });
}
long get_long(const char* key) {
  return locked([&] { return ini_get_long(k_file, k_section, "%s", key); });
}
double get_double(const char* key) {
  return locked([&] { return ini_get_double(k_file, k_section, "%s", key); });
}
void set_long(const char* key, long v) {
  (void)locked([&] { return ini_set_long(k_file, k_section, "%s", v, key); });
}
}  // namespace

extern "C" {

void fan_runtime_setting_init(void) noexcept {
  const std::string path = velkor::root_path(k_file);
  ::unlink(path.c_str());
  (void)velkor::io::write_file(k_file, "[Config]", O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

void fan_set_auto_adjust_speed(int on) noexcept {
  set_long("speed_auto_adjust", on);
  _log(LOG_NOTICE, "Set fan auto speed mode %s", on ? "enabled" : "disabled");
}

int is_fan_speed_auto_adjusted(void) noexcept { return get_long("speed_auto_adjust") != 0 ? 1 : 0; }
void fan_set_detected(void) noexcept { set_long("detected", 1); }
int fan_get_detected(void) noexcept { return get_long("detected") == 1 ? 1 : 0; }
void fan_set_target_temp(double t) noexcept { (void)ini_set_double_locked(k_file, k_section, "target_temp", t); }
double fan_get_target_temp(void) noexcept {
  const double target = get_double("target_temp");
  return target + get_double("adjust_temp");
}
void fan_set_adjust_temp(double a) noexcept { (void)ini_set_double_locked(k_file, k_section, "adjust_temp", a); }
void fan_set_protect_temp(double t) noexcept { (void)ini_set_double_locked(k_file, k_section, "protect_temp", t); }
double fan_get_protect_temp(void) noexcept { return get_double("protect_temp"); }

}  // extern "C"

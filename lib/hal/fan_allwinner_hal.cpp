// The sysfs fan driver of the Allwinner boards (/sys/class/fanspeed).
#include <cstdio>

#include "velkor.h"

namespace {
constexpr const char* k_dir = "/sys/class/fanspeed";
constexpr const char* k_start = "/sys/class/fanspeed/start";
constexpr const char* k_pwm_duty = "/sys/class/fanspeed/pwm_duty";

// The result of the start write is dropped, so fan_hal_init gets 0 even when that write failed.
int allwinner_fan_hal_init() {
  (void)file_write_long(k_start, 1);
  return 0;
}
int allwinner_fan_hal_set_speed_percent(int percent) { return file_write_long(k_pwm_duty, percent); }
int allwinner_fan_hal_get_speed_percent() { return file_read_positive_long(k_pwm_duty); }
// For fan 1 the path is /sys/class/fanspeed/fan1speed. The value is a raw reading, which
// fan_hal_get_runtime_speed multiplies by the fan's configured factor to get rpm.
int allwinner_fan_hal_get_speed(int fan) {
  char path[64];
  std::snprintf(path, sizeof path, "%s/fan%dspeed", k_dir, fan);
  return file_read_positive_long(path);
}
}  // namespace

extern "C" {
hal_fan_ops g_hal_allwinner_fan_ops = {allwinner_fan_hal_set_speed_percent, allwinner_fan_hal_get_speed,
                                       allwinner_fan_hal_get_speed_percent, allwinner_fan_hal_init};
}

// Temperature sensors (hwmon temp1_input in millidegrees) with a filter
// against implausible jumps: a reading more than 3 degrees from the last
// accepted one is refused. The filter's memory is per process and written by
// whichever thread reads a sensor (in the monitor, the env thread only).
#include <syslog.h>

#include <cmath>
#include <cstdio>

#include "velkor.h"

namespace {
constexpr int k_sensors = 10;
constexpr double k_max_jump = 3.0;
constexpr double k_nudge = 0.5;
int s_initialized[k_sensors];
double s_temp_old[k_sensors];
}  // namespace

extern "C" int temp_hal_get_temp(int index, double* temp) noexcept {
  if (index < 0 || index >= k_sensors || !temp) return -1;
  char path[64];
  std::snprintf(path, sizeof path, "/sys/class/hwmon/hwmon%d/temp1_input", index);
  int value = 0;
  if (file_read_long(path, &value) != 0) return -1;
  const double t = value / 1000.0;
  *temp = t;
  if (!s_initialized[index]) {
    s_initialized[index] = 1;
    s_temp_old[index] = t;
    return 0;
  }
  const double last = s_temp_old[index];
  if (std::fabs(last - t) > k_max_jump) {
    _log(LOG_ERR, "%s: read error temp%d: %.1f, last temp: %.1f", "temp_hal_get_temp", index, t, last);
    *temp = last - t > k_max_jump ? last - k_nudge : last + k_nudge;
    return -1;
  }
  s_temp_old[index] = t;
  return 0;
}

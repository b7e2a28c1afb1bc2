// The fan front-end: the active driver (sysfs or FPGA), and the conversions
// that need the fan curves: runtime speed in rpm, the speed a fan should have
// at the present duty, and the power the fans draw.
#include <cmath>
#include <iterator>

#include "velkor.h"

extern "C" {
// Null until fan_hal_init picks a driver. fan_hal_get_all_power accepts that state; the speed and
// duty calls assert on it.
hal_fan_ops* g_hal_fan_ops = nullptr;
}

namespace {

void require_driver(const char* func, int line) {
  if (!g_hal_fan_ops) _assert(func, line, "g_hal_fan_ops != NULL", "%s", "");
}
// A macro, so that __func__ and __LINE__ name the calling function and not the helper.
#define VELKOR_REQUIRE_DRIVER() require_driver(__func__, __LINE__)

struct power_row {
  double speed;    // rpm
  double current;  // amperes at 12.5 V
};
constexpr power_row k_fan_power[] = {{3210, 0.41}, {3690, 0.63}, {4410, 1.05}, {5100, 1.63}, {5580, 2.19},
                                     {6300, 3.38}, {6930, 4.60}, {7110, 4.76}, {7260, 5.40}};
constexpr double k_fan_volts = 12.5;
constexpr int k_fan_power_max = 67;

// Below the first row the current scales down to zero, between rows it is interpolated, and from
// the last row on the power stays at 67 (5.40 A at 12.5 V is 67.5, truncated). 3450 rpm lies
// midway between 3210 and 3690: 0.52 A, 6.5 W, returned as 6.
int fan_power(int rpm) {
  if (rpm < 0) return 0;  // a failed read
  const double s = rpm;
  const auto& first = k_fan_power[0];
  const auto& last = k_fan_power[std::size(k_fan_power) - 1];
  if (s <= first.speed) return static_cast<int>(s * k_fan_volts * first.current / first.speed);
  if (s >= last.speed) return k_fan_power_max;
  for (size_t i = 1; i < std::size(k_fan_power); ++i) {
    const auto& lo = k_fan_power[i - 1];
    const auto& hi = k_fan_power[i];
    if (s >= lo.speed && s < hi.speed)
      return static_cast<int>(((hi.current - lo.current) * (s - lo.speed) / (hi.speed - lo.speed) + lo.current) *
                              k_fan_volts);
  }
  return 0;
}

}  // namespace

extern "C" {

int fan_hal_init(int platform_type) noexcept {
  g_hal_fan_ops = platform_type == ZYNQ ? &g_hal_fpga_fan_ops : &g_hal_allwinner_fan_ops;
  return g_hal_fan_ops->init();
}

int fan_hal_get_speed_percent(void) noexcept {
  VELKOR_REQUIRE_DRIVER();
  return g_hal_fan_ops->get_speed_percent ? g_hal_fan_ops->get_speed_percent() : -1;
}

int fan_hal_set_speed_percent(int percent) noexcept {
  VELKOR_REQUIRE_DRIVER();
  // Saves a write when the duty is already set. The FPGA driver has no duty read, so it gives -1
  // here and a percent from 0 to 100 is written each time.
  if (fan_hal_get_speed_percent() == percent) return 0;
  return g_hal_fan_ops->set_speed(percent);
}

int fan_hal_get_raw_speed(int fan_id) noexcept {
  VELKOR_REQUIRE_DRIVER();
  return g_hal_fan_ops->get_speed(fan_id);
}

int fan_hal_get_runtime_speed(int fan_id) noexcept {
  VELKOR_REQUIRE_DRIVER();
  const int raw = fan_hal_get_raw_speed(fan_id);
  if (raw < 0) return -1;
  if (fan_id < 0 || fan_id >= FAN_MAX) return -1;
  // The factor comes from load_fans_cfg; until that has run it is 0, and so is the speed.
  return raw * g_fans_cfg.fans[fan_id].speed_vs_freq_times;
}

int fan_hal_get_max_speed(void) noexcept {
  const int a = fan_hal_get_runtime_speed(0), b = fan_hal_get_runtime_speed(1);
  const int m = a > b ? a : b;
  return m > 0 ? m : 0;
}

int fan_hal_get_all_power(void) noexcept {
  if (!g_hal_fan_ops) return 0;  // no fan driver in this process: nothing drawn that we know of
  return fan_power(fan_hal_get_runtime_speed(0)) + fan_power(fan_hal_get_runtime_speed(1));
}

int fan_hal_theoretical_speed(int fan_id) noexcept {
  if (fan_id < 0 || fan_id >= FAN_MAX) return 0;
  const struct fan& f = g_fans_cfg.fans[fan_id];
  const int count = f.speed_node_count;
  if (count <= 0 || count > FAN_SPEED_NODE_MAX) return 0;  // no curve
  const fan_speed_node* n = f.speed_node;
  const int p = fan_hal_get_speed_percent();
  // A failed duty read, -1, also ends here. With a single node this test and the next cover every
  // duty, so n[1] exists below.
  if (p <= n[0].pwm_duty) return n[0].speed;
  if (p >= n[count - 1].pwm_duty) return n[count - 1].speed;
  int k = 0;
  if (p > n[1].pwm_duty) {
    k = 1;
    while (k + 1 < count - 1 && n[k + 1].pwm_duty < p) ++k;
  }
  // Here lo.pwm_duty < p <= hi.pwm_duty, so the divisor of the slope cannot be 0.
  const fan_speed_node& lo = n[k];
  const fan_speed_node& hi = n[k + 1];
  const double slope = static_cast<double>(hi.speed - lo.speed) / (hi.pwm_duty - lo.pwm_duty);
  // The change is rounded up: between 40 % at 3000 rpm and 60 % at 4001 rpm, a duty of 50 adds
  // 500.5, taken as 501, giving 3501.
  return static_cast<int>(lo.speed + std::ceil(slope * (p - lo.pwm_duty)));
}

}  // extern "C"

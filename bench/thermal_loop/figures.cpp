// The figures of a run; see figures.h. The temperature is the model's true
// hottest board, not what the sensors reported: the figures judge the loop,
// sensor faults included.
#include "figures.h"

#include <algorithm>
#include <cmath>

namespace loop {

namespace {

long settling(const std::vector<sample>& s, long from) {
  long last_out = -1;  // the last second outside the band
  for (const sample& x : s)
    if (x.t >= from && std::fabs(x.max_temp - x.target) > k_settle_band) last_out = x.t;
  if (s.empty() || last_out == s.back().t) return -1;
  return last_out < 0 ? 0 : last_out + 1 - from;
}

void steady_state(const std::vector<sample>& s, figures& f) {
  const long from = s.empty() ? 0 : s.back().t - k_steady_window_s;
  int dmin = 100, dmax = 0;
  double tmin = 1e9, tmax = -1e9, tsum = 0, dsum = 0;
  long n = 0;
  for (const sample& x : s) {
    if (x.t <= from) continue;
    dmin = std::min(dmin, x.duty);
    dmax = std::max(dmax, x.duty);
    tmin = std::min(tmin, x.max_temp);
    tmax = std::max(tmax, x.max_temp);
    tsum += x.max_temp;
    dsum += x.duty;
    ++n;
  }
  if (n == 0) return;
  f.duty_pp = dmax - dmin;
  f.temp_pp = tmax - tmin;
  f.steady_temp = tsum / static_cast<double>(n);
  f.steady_duty = dsum / static_cast<double>(n);
}

}  // namespace

figures compute(const run& r, long from) {
  figures f;
  const std::vector<sample>& s = r.samples;
  f.settle_s = settling(s, from);
  double watts = 0;
  for (const sample& x : s) {
    if (x.t >= from) f.overshoot = std::max(f.overshoot, x.max_temp - x.target);
    if (x.max_temp > r.protect) ++f.above_protect_s;
    watts += x.fan_power_w;
  }
  f.fan_w = s.empty() ? 0 : watts / static_cast<double>(s.size());
  steady_state(s, f);
  return f;
}

}  // namespace loop

// The figures of one closed-loop run, from its per-second samples.
#pragma once

#include "harness.h"

namespace loop {

inline constexpr long k_steady_window_s = 600;  // the last ten minutes count as steady state
inline constexpr double k_settle_band = 1.0;     // °C around the target

struct figures {
  long settle_s = -1;        // from the disturbance (or power-on) until it stays in the band; -1: never
  double overshoot = 0;      // highest excess over the target after the disturbance (°C, >= 0)
  int duty_pp = 0;           // steady state: peak-to-peak duty (%)
  double temp_pp = 0;        // steady state: peak-to-peak hottest-board temperature (°C)
  double steady_temp = 0;    // steady state: mean hottest-board temperature (°C)
  double steady_duty = 0;    // steady state: mean duty (%)
  long above_protect_s = 0;  // seconds with the hottest board above the protection temperature
  double fan_w = 0;          // mean fan power over the run (W)
};

figures compute(const run& r, long from);

}  // namespace loop

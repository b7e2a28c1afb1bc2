// The shared machine state and the spine's process-wide values.
#include "state.h"

namespace vigil {

monitor_state g_state;
relaxed<int> loop_interval;
relaxed<bool> factory_mode;
relaxed<bool> slots_detected;

// Atomics cannot be copied, so the record cannot be reset by assigning a fresh one; each field is
// stored on its own, and a field added to the struct needs a line here too.
void clear(monitor_state& s) {
  s.slot_count.set(0);
  for (auto& f : s.fan_speed) f.set(0);
  s.fan_percent.set(0);
  s.cpu_temp.set(0);
  s.max_temp.set(0.0);
  s.state_flags.store(0, std::memory_order_relaxed);
  for (auto& sl : s.slots) {
    sl.present.set(0);
    for (auto& c : sl.counters) c.set(0);
    // One terminator makes the path an empty string; the other 63 bytes keep their old content.
    for (auto& p : sl.count_paths) p[0] = '\0';
    for (auto* f : {&sl.zero_hs_seconds, &sl.zero_hs_warnings, &sl.low_hs_seconds,
                    &sl.temp_error_count, &sl.ghs_5s, &sl.ghs_av, &sl.ghs_low_bound,
                    &sl.ghs_high_bound, &sl.expected_chips, &sl.effective_chips, &sl.chip_freq,
                    &sl.upfreq_complete, &sl.device_elapsed})
      f->set(0);
    sl.temp.set(0.0);
  }
}

}  // namespace vigil

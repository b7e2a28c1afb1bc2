// The hash-board health check; see health.h. Runs in the main thread only;
// other threads read ghs_5s, chip_freq and effective_chips through the state
// line.
#include "health.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "miner/cgminer.h"
#include "monitor.h"
#include "root/io.h"
#include "state.h"
#include "velkor.h"

namespace vigil {

namespace {
// Turns the text of one miner report into per-slot figures in g_state, those into counters, and
// the counters into at most one kind of recovery action. health_pass() runs these stages in that
// order because each reads what the one before stored. For a check whose gate is open, a counter
// of 1 asks for a restart, 2 for a reboot and 3 for a board reset.
constexpr const char* k_keys[KEY_COUNT] = {"MHS 5s=",          "MHS av=",          "Effective Chips=",
                                           "Chip Frequency=",  "Upfreq Complete=", "Device Elapsed="};
constexpr const char* k_report = "/tmp/cgminer-api-edevs.txt";
constexpr size_t k_report_limit = 2048;
constexpr int k_low_hs_mhs = 100000;
// The same limit as k_low_hs_mhs in the unit of the log note; change the two together.
constexpr int k_low_hs_ghs = 100;
constexpr int k_zero_warn_seconds = 180;
constexpr int k_chip_gate_seconds = 1800;
constexpr int k_hs_gate_seconds = 179;
constexpr int k_counter_max = 3;
constexpr const char* k_zero_events = "/root/.events/event-zero-hash-rate";
constexpr const char* k_reboot_events = "/root/.events/event-reboot-control-board";
constexpr const char* k_restart_events = "/tmp/event-restart-cgminer";
constexpr const char* k_reset_events = "/root/.events/event-reset-hash-board";

std::string query_report() {
  (void)velkor::miner::query("edevs", k_report);
  return velkor::io::read_file(k_report, k_report_limit).value_or("");
}

void record_event(const char* code, const char* action, const std::string& cause, const char* file) {
  (void)log_event(code, action, cause.c_str(), file);
}

// Filled by position: reboot and restart have the same signature, so swapping them would still
// compile.
const health_ops k_real = {
    query_report, record_event, reboot_system, restart_cgminer, reset_slot,
    [](const char* path, int v) { (void)file_write_long(path, v); },
};

__attribute__((format(printf, 1, 2))) std::string fmt(const char* f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// While a gate is closed the counter is neither changed nor acted on. The chip count does not wait
// for Upfreq Complete but needs more than 1800 seconds; the hash-rate checks need both that flag
// and at least 180 seconds.
bool gate_open(const slot_state& s, int kind) {
  if (kind == CHECK_CHIP_ID) return s.device_elapsed.get() > k_chip_gate_seconds;
  return s.upfreq_complete.get() != 0 && s.device_elapsed.get() > k_hs_gate_seconds;
}

void store(int slot, slot_state& s, const edevs_values& v, int n, int interval, const health_ops& ops) {
  s.chip_freq.set(v[KEY_FREQ][n]);
  s.effective_chips.set(v[KEY_CHIPS][n]);
  s.device_elapsed.set(v[KEY_ELAPSED][n]);
  s.upfreq_complete.set(v[KEY_UPFREQ][n] < 0 ? 0 : v[KEY_UPFREQ][n]);
  const int mhs_5s = v[KEY_MHS_5S][n];
  // Integer division makes anything below 1000 MH/s zero, including the -1 of a missing key. An
  // empty report therefore adds to the zero time, but its elapsed value of -1 keeps the gates
  // closed.
  s.ghs_5s.set(mhs_5s / 1000);
  s.ghs_av.set(v[KEY_MHS_AV][n] / 1000);
  s.zero_hs_seconds.set(s.ghs_5s.get() == 0 ? s.zero_hs_seconds.get() + interval : 0);
  s.low_hs_seconds.set(mhs_5s < k_low_hs_mhs ? s.low_hs_seconds.get() + interval : 0);
  if (s.upfreq_complete.get() == 0) return;
  const int zero = s.zero_hs_seconds.get();
  if (zero >= 1 && zero < k_zero_warn_seconds) {
    _log(LOG_DAEMON | LOG_INFO, "Slot%d detected zero HS for %d seconds\n", slot, zero);
  } else if (zero >= k_zero_warn_seconds) {
    const int w = s.zero_hs_warnings.get() + 1;
    // The spacing grows with the square of the warning number: with a 10-second interval and an
    // unbroken zero rate, warnings come at 180, 720 and 1620 seconds.
    if (zero % (w * w * k_zero_warn_seconds) == 0) {
      std::string cause = fmt("Slot%d Zero HS %d seconds", slot, zero).substr(0, 31);
      ops.event("E011", "Zero HS Warning", cause, k_zero_events);
      _log(LOG_DAEMON | LOG_INFO, "%s\n", cause.c_str());
      s.zero_hs_warnings.set(w);
    }
  }
}

// The new counter value of one check and its note, from the slot's figures.
int next_counter(int kind, int slot, const slot_state& s, int counter, std::string& note) {
  // Stopping at 3 keeps a lasting fault at the reset level.
  const int up = std::min(counter + 1, k_counter_max);
  switch (kind) {
    case CHECK_CHIP_ID:
      note = fmt("%d chips in slot%d", s.effective_chips.get(), slot);
      return s.effective_chips.get() == s.expected_chips.get() ? 0 : up;
    case CHECK_ZERO_HS:
      note = fmt("Zero HS for %ds in slot%d", s.zero_hs_seconds.get(), slot);
      return s.zero_hs_seconds.get() <= k_zero_warn_seconds ? 0 : up;
    default:
      if (s.low_hs_seconds.get() > 300) {
        note = fmt("HS(5s) %dG < %dG in slot%d", s.ghs_5s.get(), k_low_hs_ghs, slot);
        return up;
      }
      if (s.ghs_av.get() < s.ghs_low_bound.get()) {
        note = fmt("HS %dG < %dG in slot%d", s.ghs_av.get(), s.ghs_low_bound.get(), slot);
        return up;
      }
      if (s.ghs_av.get() > s.ghs_high_bound.get()) {
        note = fmt("HS %dG > %dG in slot%d", s.ghs_av.get(), s.ghs_high_bound.get(), slot);
        return 0;
      }
      // Between the two bounds the counter stays as it is, so an average hovering near the low
      // bound does not clear it; that takes a rate above the high bound.
      return counter;
  }
}

void update_counters(const health_ops& ops) {
  for (int kind = 0; kind < CHECK_NUM; ++kind)
    for (int slot = 0; slot < SLOT_NUM; ++slot) {
      slot_state& s = g_state.slots[slot];
      if (!s.present.get() || !gate_open(s, kind)) continue;
      std::string note;
      const int old = s.counters[kind].get();
      const int now = next_counter(kind, slot, s, old, note);
      // Skips the file write when nothing moved, which includes a counter already at 3.
      if (now == old) continue;
      s.counters[kind].set(now);
      _log(LOG_DAEMON | LOG_INFO, "Write %d to %s, as %s.\n", now, s.count_paths[kind], note.c_str());
      ops.write_counter(s.count_paths[kind], now);
    }
}

void escalate(const health_ops& ops) {
  std::string reason;
  bool restart = false, reboot = false, reset[SLOT_NUM] = {};
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    const slot_state& s = g_state.slots[slot];
    if (!s.present.get()) continue;
    for (int kind = 0; kind < CHECK_NUM; ++kind) {
      if (!gate_open(s, kind)) continue;
      // Looks at the current value, not at a change, so a counter that stays above zero asks for
      // its action again on each pass with an open gate.
      const int c = s.counters[kind].get();
      if (c <= 0) continue;
      if (c == 1) restart = true;
      else if (c == 2) reboot = true;
      else reset[slot] = true;
      reason += fmt("Slot%d:%s ", slot, k_check_names[kind]);
    }
  }
  if (reason.size() > 127) reason.resize(127);
  // One slot at 2 and another at 1 give a reboot alone. Board resets wait until no open check
  // stands at 1 or 2, and then each marked slot is reset with the same reason text.
  if (reboot) {
    ops.event("E002", "Reboot control board", reason, k_reboot_events);
    ops.reboot(reason);
  } else if (restart) {
    ops.event("E006", "Restart cgminer", reason, k_restart_events);
    ops.restart(reason);
  } else {
    for (int slot = 0; slot < SLOT_NUM; ++slot)
      if (reset[slot]) {
        ops.event("E004", "Reset hash board", reason, k_reset_events);
        ops.reset(slot, reason);
      }
  }
}
}  // namespace

edevs_values parse_edevs(std::string_view text) {
  edevs_values v;
  for (int k = 0; k < KEY_COUNT; ++k) {
    size_t from = 0;
    for (int n = 0; n < 3; ++n) {
      size_t at = text.find(k_keys[k], from);
      if (at == std::string_view::npos) {
        // from stays put after a miss, so the later occurrences of this key become -1 too.
        v[k][n] = -1;
        continue;
      }
      at += std::char_traits<char>::length(k_keys[k]);
      // Decimal up to the next ',' or '|': strtol stops at those anyway.
      std::string value(text.substr(at, text.find_first_of(",|", at) - at));
      // Stops at the first non-digit, so "98765.43" gives 98765; text without a number gives 0,
      // unlike a missing key.
      v[k][n] = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
      from = at;
    }
  }
  return v;
}

const health_ops& real_health_ops() { return k_real; }

void health_pass(const std::string& text, const health_ops& ops, int interval) {
  const edevs_values v = parse_edevs(text);
  int n = 0;
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    slot_state& s = g_state.slots[slot];
    if (!s.present.get()) continue;
    // n advances for present slots only: with slots 0 and 2 present, slot 2 takes the second
    // occurrence of each key.
    store(slot, s, v, n++, interval, ops);
  }
  // Counters are written out before escalate() can ask for a restart or reboot, so the level
  // reached is already in its file by then.
  update_counters(ops);
  escalate(ops);
}

void health_step() {
  const health_ops& ops = real_health_ops();
  // The loop interval stands for the seconds since the last pass and is what the zero and low
  // times grow by.
  health_pass(ops.query(), ops, loop_interval.get());
}

}  // namespace vigil

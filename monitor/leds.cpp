// The status LEDs; see leds.h.
//
// The led thread owns both LED records and the error count; it reads
// state_flags of the shared state without a lock. The SIGUSR1 and SIGUSR2
// handlers (any thread may take them) store only the mode and the tick, two
// lock-free atomics, which the thread reads at its next tick.
#include "leds.h"

#include <pthread.h>
#include <signal.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "monitor.h"
#include "root/io.h"
#include "state.h"
#include "velkor.h"

namespace vigil {

namespace {
constexpr const char* k_command_file = "/tmp/led_command_mode";
constexpr size_t k_command_file_max = 64 * 1024;
constexpr int k_command_fields = 4;  // index, period, duration, start
constexpr const char* k_arg_separators = ", \t";  // as string_to_int_args splits

std::atomic<bool> g_command_mode{false};
std::atomic<int> g_tick_ms{k_auto_tick_ms};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

void on_sigusr1(int) {
  g_command_mode.store(true, std::memory_order_relaxed);
  g_tick_ms.store(k_command_tick_ms, std::memory_order_relaxed);
}
void on_sigusr2(int) {
  g_command_mode.store(false, std::memory_order_relaxed);
  g_tick_ms.store(k_auto_tick_ms, std::memory_order_relaxed);
}

void status_step(led_state& st, uint8_t flags) {
  if (flags == 0 || flags == st.last_flags) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "system error state: cgminer:%d, temp_sensor:%d, temp_over_heat:%d, error code: %d",
                (flags & STATE_MINER_MISSING) ? 1 : 0, (flags & STATE_TEMP_SENSOR) ? 1 : 0,
                (flags & STATE_OVERHEAT) ? 1 : 0, st.error_count);
  _log(LOG_DAEMON | LOG_ERR, "%s\n", text);
}

void auto_states(led_state& st, uint8_t flags) {
  led_record& red = st.leds[LED_RED];
  const bool faults = st.error_count != 0 || (flags & (STATE_MINER_MISSING | STATE_TEMP_SENSOR));
  if (flags & STATE_OVERHEAT) red.state = 1;
  else red.state = faults ? !red.state : 0;  // blinking with the tick on faults
  st.leds[LED_GREEN].state = !st.leds[LED_GREEN].state;  // heartbeat
}

// The pattern's state at this phase, then the phase advanced. 64-bit
// arithmetic: the values come from another program and may be any int.
void pattern_step(led_record& r, int index, int tick_ms) {
  const long long start = r.light_start_ms, phase = r.phase;
  r.state = (start <= phase && phase < start + r.light_duration_ms) ? 1 : 0;
  r.phase = static_cast<int>((phase + tick_ms) % r.period_ms);
  _log(LOG_DEBUG, "led%d T %d duration %d start %d off %d", index, r.period_ms, r.light_duration_ms,
       r.light_start_ms, r.phase);
}

void command_step(led_state& st, int tick_ms, const led_ops& ops) {
  const std::optional<std::string> text = ops.read_commands();
  if (!text) {
    _log(LOG_DAEMON | LOG_ERR, "No %s found", k_command_file);
    return;
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    apply_command_line(st, rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  for (int i = 0; i < LED_COUNT; ++i)
    if (st.leds[i].period_ms != 0) pattern_step(st.leds[i], i, tick_ms);
}

int count_level0_errors() {
  (void)load_error_codes();  // unloadable: the count is 0
  int n = 0;
  for (int i = 0; i < g_runtime_error.count && i < 256; ++i)
    if (error_code_get_level(g_runtime_error.errors[i]) == 0) ++n;
  return n;
}

const led_ops k_real = {
    [](int led, int value) {
      (void)gpio_set_value(led == LED_RED ? g_platform_cfg.gpio_led_red : g_platform_cfg.gpio_led_green, value);
    },
    [] { return velkor::io::read_file(k_command_file, k_command_file_max); },
    [] { return g_state.state_flags.load(std::memory_order_relaxed); },
    count_level0_errors,
    [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
};
}  // namespace

const led_ops& real_led_ops() { return k_real; }

void apply_command_line(led_state& st, std::string_view line) {
  // Count the tokens as string_to_int_args will split them, so that it never
  // stores more than the four this array holds.
  int tokens = 1;
  for (char c : line) tokens += std::string_view(k_arg_separators).find(c) != std::string_view::npos;
  if (tokens != k_command_fields) return;
  const std::string text(line);
  int v[k_command_fields] = {};
  if (string_to_int_args(text.c_str(), v) != k_command_fields) return;  // cut short by a NUL byte
  const int index = v[0];
  if (index < 0 || index >= LED_COUNT) {
    _log(LOG_DAEMON | LOG_ERR, "Led index %d error", index);
    return;
  }
  led_record& r = st.leds[index];
  r.period_ms = v[1];
  r.light_duration_ms = v[2];
  r.light_start_ms = v[3];  // stored even when they do not fit the period
  if (r.period_ms >= r.light_duration_ms && r.period_ms >= r.light_start_ms)
    _log(LOG_DAEMON | LOG_DEBUG, "Led %d params (period_ms %d light_duration_ms %d light_start_ms %d)", index,
         r.period_ms, r.light_duration_ms, r.light_start_ms);
  else
    _log(LOG_DAEMON | LOG_ERR, "Led %d params error(period_ms %d light_duration_ms %d light_start_ms %d)", index,
         r.period_ms, r.light_duration_ms, r.light_start_ms);
}

void led_tick(led_state& st, bool command_mode, int tick_ms, const led_ops& ops) {
  const uint8_t flags = ops.flags();
  status_step(st, flags);
  auto_states(st, flags);
  if (command_mode) {
    command_step(st, tick_ms, ops);
  } else {
    for (led_record& r : st.leds) r.phase = 0;
  }
  ops.set_line(LED_RED, st.leds[LED_RED].state);
  ops.set_line(LED_GREEN, st.leds[LED_GREEN].state);
  st.last_flags = flags;
}

void install_led_signals() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_sigusr1;
  (void)sigaction(SIGUSR1, &sa, nullptr);  // fails only for an invalid signal
  sa.sa_handler = on_sigusr2;
  (void)sigaction(SIGUSR2, &sa, nullptr);
}

bool led_command_mode() { return g_command_mode.load(std::memory_order_relaxed); }
int led_tick_ms() { return g_tick_ms.load(std::memory_order_relaxed); }

bool start_led_thread() {
  // Installed before the thread exists, so a signal sent as soon as the
  // daemon runs switches the mode instead of ending the process.
  install_led_signals();
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "led");
      const led_ops& ops = real_led_ops();
      led_state st;
      st.error_count = ops.count_errors();
      bool was_command = false;
      for (;;) {
        const bool command = led_command_mode();
        if (command != was_command)
          _log(LOG_DAEMON | LOG_DEBUG, command ? "Set leds command mode." : "Set leds auto mode.");
        was_command = command;
        const int tick = led_tick_ms();
        led_tick(st, command, tick, ops);
        ops.sleep_ms(tick);
        st.error_count = ops.count_errors();
      }
    }).detach();
    return true;
  } catch (...) {
    _log(LOG_DAEMON | LOG_ERR, "Create led thread failed.\n");
    return false;
  }
}

}  // namespace vigil

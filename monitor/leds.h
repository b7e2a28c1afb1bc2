// The status LEDs: one tick of the led thread as a step over the two LED
// records, with the lines, the command file and the shared state behind a
// table of operations so tests drive ticks without sleeping. In auto mode
// the green LED is a heartbeat and the red one shows faults; in command mode
// the patterns of /tmp/led_command_mode take over. SIGUSR1 and SIGUSR2
// switch the mode; their handlers only store two atomics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vigil {

enum led_index { LED_GREEN = 0, LED_RED = 1, LED_COUNT = 2 };

struct led_record {
  int period_ms = 0;  // 0: no pattern, the LED keeps its auto state
  int light_duration_ms = 0;
  int light_start_ms = 0;
  int state = 0;      // the value driven onto the line
  int phase = 0;      // milliseconds into the cycle
};

struct led_state {
  led_record leds[LED_COUNT];
  uint8_t last_flags = 0;  // state_flags at the previous tick
  int error_count = 0;     // level-0 error codes, recounted every tick
};

struct led_ops {
  void (*set_line)(int led, int value);
  std::optional<std::string> (*read_commands)();  // nothing when the file is missing
  uint8_t (*flags)();
  int (*count_errors)();  // recorded error codes of level 0
  void (*sleep_ms)(int ms);
};
const led_ops& real_led_ops();

inline constexpr int k_auto_tick_ms = 1000;
inline constexpr int k_command_tick_ms = 100;

// One tick without its sleep: auto states, command patterns, lines driven.
void led_tick(led_state& st, bool command_mode, int tick_ms, const led_ops& ops);

// One line of the command file: four integers stored into a LED's record;
// any other count, or an index that names no LED, stores nothing.
void apply_command_line(led_state& st, std::string_view line);

// The mode the signals chose (SIGUSR1 command, SIGUSR2 auto) and its tick.
void install_led_signals();
bool led_command_mode();
int led_tick_ms();

}  // namespace vigil

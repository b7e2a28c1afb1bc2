// The monitor's shared machine state.
//
// One record, cleared before any worker thread starts, shared without a lock
// by the main thread, the env thread, the cgminer monitor thread and the led
// thread. Each field has one writing thread (named beside it) and is read and
// written as a whole atomic value with relaxed ordering: readers need the
// latest value, never a consistent snapshot of several fields. The bits of
// state_flags are changed with atomic OR and AND because two threads own
// different bits of the same byte.
#pragma once

#include <atomic>
#include <cstdint>

namespace vigil {

enum state_bits : uint8_t {
  STATE_MINER_MISSING = 1 << 0,  // the mining process is missing, hung or a zombie
  STATE_TEMP_SENSOR = 1 << 1,    // reserved, never set
  STATE_OVERHEAT = 1 << 2,       // overheat protection is active
};

inline constexpr int SLOT_NUM = 3;
inline constexpr int CHECK_NUM = 3;
inline constexpr int STATE_LOG_INTERVAL = 86400;  // seconds
// Index order of the three health checks and their counter files.
inline constexpr const char* k_check_names[CHECK_NUM] = {"chip_id_error", "zero_HS", "low_HS"};
enum check_index { CHECK_CHIP_ID = 0, CHECK_ZERO_HS = 1, CHECK_LOW_HS = 2 };

template <class T>
struct relaxed {  // an atomic read and written whole, with relaxed ordering
  std::atomic<T> v{};
  T get() const { return v.load(std::memory_order_relaxed); }
  void set(T x) { v.store(x, std::memory_order_relaxed); }
  T add(T x) { return v.fetch_add(x, std::memory_order_relaxed) + x; }
};

struct slot_state {
  relaxed<int> present;              // main thread, once (slot detection)
  relaxed<int> counters[CHECK_NUM];  // main thread (health escalation counters 0..3)
  char count_paths[CHECK_NUM][64];   // main thread, at start; read-only afterwards
  relaxed<int> zero_hs_seconds;      // main thread
  relaxed<int> zero_hs_warnings;     // main thread
  relaxed<int> low_hs_seconds;       // main thread
  relaxed<int> temp_error_count;     // env thread
  relaxed<double> temp;              // env thread
  relaxed<int> ghs_5s;               // main thread
  relaxed<int> ghs_av;               // main thread
  relaxed<int> ghs_low_bound;        // nobody: always 0
  relaxed<int> ghs_high_bound;       // nobody: always 0
  relaxed<int> expected_chips;       // main thread, at start
  relaxed<int> effective_chips;      // main thread
  relaxed<int> chip_freq;            // main thread
  relaxed<int> upfreq_complete;      // main thread (negative values stored as 0)
  relaxed<int> device_elapsed;       // main thread
};

struct monitor_state {
  relaxed<int> slot_count;           // main thread (slot detection)
  relaxed<int> fan_speed[2];         // env thread (-1 when the read failed)
  relaxed<int> fan_percent;          // every builder of the state line, with the HAL's value
  relaxed<int> cpu_temp;             // env thread
  relaxed<double> max_temp;          // env thread (0.0 when no slot gave a reading)
  std::atomic<uint8_t> state_flags{0};  // cgminer monitor thread: bit 0; env thread: bit 2
  slot_state slots[SLOT_NUM];

  void set_flag(uint8_t bit) { state_flags.fetch_or(bit, std::memory_order_relaxed); }
  void clear_flag(uint8_t bit) { state_flags.fetch_and(static_cast<uint8_t>(~bit), std::memory_order_relaxed); }
  bool has_flag(uint8_t bit) const { return state_flags.load(std::memory_order_relaxed) & bit; }
};

// Sets every field to zero (and every path to "").
void clear(monitor_state& s);

// Process-wide values of the spine.
extern monitor_state g_state;
extern relaxed<int> loop_interval;   // main thread writes; 3 at start, 1 while hot
extern relaxed<bool> factory_mode;   // set at start-up when /usr/bin/bench-probe exists
extern relaxed<bool> slots_detected; // main thread

}  // namespace vigil

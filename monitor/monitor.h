// The concerns of vigild and what each offers the others. main.cpp wires
// them; each concern lives in its own file and exposes a step over its state
// (unit tested directly) plus, for threads, a start function whose thread is
// a thin loop around the step.
#pragma once

#include <string>

namespace vigil {

// Recovery actions (watchdog.cpp). Each composes its message (cut to 255
// characters), logs it and writes it with the state line to the miner state log.
void restart_cgminer(const std::string& reason);
void stop_cgminer(const std::string& reason);
void reboot_system(const std::string& reason);
void reset_slot(int slot, const std::string& reason);
// The cgminer monitor thread; false when it could not be created.
bool start_cgminer_monitor();

// Miner state logs (state_log.cpp).
std::string build_state_line(int* temp_error_counter);
void write_timestamped_line(const std::string& text, const char* path);
// Appends `text` as it is (no timestamp), under the same lock as every other
// append and merge, so a save step never removes a /tmp log between its copy
// and this line.
void append_unchanged(const std::string& text, const char* path);
void write_state_and_message(const std::string& message);
void trim_log(const char* path);
void save_logs();
void periodic_state_log();  // once per main-loop pass

// Power supply monitor (power_log.cpp).
void power_startup();   // start-up: probe, power configuration, power log
void power_log_step();  // once per thermal cycle (env thread)

// Hash-board health (health.cpp): once per main-loop pass.
void health_step();

// Thermal control and fan supervision (thermal.cpp, fans.cpp): thermal
// start-up, which starts the env thread.
void thermal_startup();

// Administrator mode and commands (admin.cpp): once per main-loop pass.
void admin_step();

// Pools change watch (pools_watch.cpp) and status LEDs (leds.cpp).
bool start_pool_monitor();
bool start_led_thread();

}  // namespace vigil

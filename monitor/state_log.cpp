// Placeholder of this concern: it does nothing until its own work lands.
#include "monitor.h"

namespace vigil {

std::string build_state_line(int*) { return {}; }
void write_timestamped_line(const std::string&, const char*) {}
void write_state_and_message(const std::string&) {}
void trim_log(const char*) {}
void save_logs() {}
void periodic_state_log() {}

}  // namespace vigil

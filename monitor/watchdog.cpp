// Placeholder of this concern: it does nothing until its own work lands.
#include "monitor.h"

namespace vigil {

void restart_cgminer(const std::string&) {}
void stop_cgminer(const std::string&) {}
void reboot_system(const std::string&) {}
void reset_slot(int, const std::string&) {}
bool start_cgminer_monitor() { return true; }

}  // namespace vigil

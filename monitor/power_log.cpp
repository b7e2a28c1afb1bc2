// Placeholder of this concern: it does nothing until its own work lands.
#include "monitor.h"

namespace vigil {

void power_startup() {}
void power_log_step() {}

}  // namespace vigil

// Placeholder of this concern: it does nothing until its own work lands.
#include "monitor.h"

namespace vigil {

bool start_pool_monitor() { return true; }

}  // namespace vigil

// Placeholder of this concern: it does nothing until its own work lands.
#include "monitor.h"

namespace vigil {

void health_step() {}

}  // namespace vigil

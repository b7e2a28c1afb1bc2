// Placeholder of this concern: it does nothing until its own work lands.
#include "monitor.h"

namespace vigil {

bool start_led_thread() { return true; }

}  // namespace vigil

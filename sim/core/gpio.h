// The sysfs GPIO export interface as the kernel behaves: a line number
// written to /sys/class/gpio/export makes gpioN with its direction ("in")
// and value files; one written to unexport removes it. The model calls
// gpio_sync whenever one of the two files has been written.
#pragma once

#include "core/tree.h"

namespace velkor::sim {

// Handles what was written to export and unexport since the last call and
// empties both files. Returns the number of lines exported or unexported.
int gpio_sync(const board& b);

}  // namespace velkor::sim

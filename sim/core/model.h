// The physical model of the simulated machine (see model.cpp).
#pragma once

#include <string>

#include "core/files.h"

namespace velkor::sim {

// The state of a machine that mines normally, as `init` leaves it.
kv_map initial_state(int boards, const std::string& psu, bool liquid);

}  // namespace velkor::sim

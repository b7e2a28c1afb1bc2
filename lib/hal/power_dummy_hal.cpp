// The dummy power backend: no hardware, it remembers what it is told.
#include <cstring>

#include "velkor.h"

namespace {
int s_power_vol = 0;
int s_power_enable = 0;
}  // namespace

extern "C" {
power_hal g_power_dummy_hal = {
    "", "", "", 0, nullptr, 50,
    nullptr,                                    // set_buffered
    [] { return 0; },                           // probe
    nullptr,                                    // set_upgrade
    nullptr,                                    // get_version
    [](char* n) { std::strcpy(n, "UNIT0"); return 0; },
    nullptr,                                    // get_iout
    [] { return s_power_vol; },                 // get_vout
    [] { return s_power_vol; },                 // get_vout_set
    [](int v) { s_power_vol = v; return 0; },   // set_vout_set
    [](int e) { s_power_enable = e; return e; },
    [] { return s_power_enable; },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
}

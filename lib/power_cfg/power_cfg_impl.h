// Internal pieces shared by the two forms of /etc/config/powers and the
// front loader: the file, the active supply's table row and voltage step,
// argument checks and the owned supply name of the record.
#pragma once

#include <optional>

#include "velkor.h"

namespace velkor::power_cfg {

inline constexpr const char* k_file = "/etc/config/powers";

struct supply {
  const power_info* row;  // the supply's row of the built-in table
  int step;               // its voltage step, never 0
};

// The active supply, or nullopt (logged at err level under `func`) when no
// supply with a table row and a voltage step is active.
std::optional<supply> active_supply(const char* func);

// False (logged under `func`) when the supply label or the board record is missing.
bool valid_args(const char* func, const char* name, const eeprom_cfg* boards);

// Replaces g_power_cfg.name with a copy of `name` (nullptr clears it).
void set_name(const char* name);

// Logs the refusal of a start voltage pair; gives -1.
int reject_boot_high(int boot_high, int boot);

}  // namespace velkor::power_cfg

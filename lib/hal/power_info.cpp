// The built-in table of known supplies and the supply makers' names.
#include <iterator>

#include "velkor.h"

namespace {
constexpr int k_no_limit = 2147483647;
}

extern "C" {
// Searched in order; the first row with equal name and vendor wins. Row 0 is
// the dummy supply's, row 1 every EEPROM-described supply's (codes: 0 is the
// highest voltage, 255 the lowest); the others are common-backend supplies in
// hundredths of a volt.
power_info s_power_list[10] = {
    {"UNIT0", VENDER_UNKNOW, 0, 0, k_no_limit, 2147483647.0, k_no_limit},
    {"UNIT1-5", VENDER_GOSPOWER, 0, 255, k_no_limit, 2147483647.0, k_no_limit},
    {"UNIT10", VENDER_GOSPOWER, 1450, 1000, 2600, 0.93, k_no_limit},
    {"UNIT10", VENDER_RSPOWER, 1450, 1000, 2600, 0.93, k_no_limit},
    {"UNIT11", VENDER_GOSPOWER, 1450, 1000, 2600, 0.93, k_no_limit},
    {"UNIT20", VENDER_GOSPOWER, 1450, 1000, 3500, 0.915, k_no_limit},
    {"UNIT20", VENDER_RSPOWER, 1450, 1000, 3500, 0.915, k_no_limit},
    {"UNIT21", VENDER_GOSPOWER, 1450, 1000, 3650, 0.925, k_no_limit},
    {"UNIT21", VENDER_RSPOWER, 1450, 1000, 3650, 0.925, k_no_limit},
    {nullptr, 0, 0, 0, 0, 0.0, 0},
};
}

namespace {
// Indexed by vendor code; VENDER_MEIC has no text of its own.
constexpr const char* k_vender_names[] = {"unknow", "GOSPOWER", "unknow", "HUNKEY", "RSPOWER"};
}  // namespace

extern "C" const char* power_vender_to_str(int vender) noexcept {
  if (vender < 0 || vender >= static_cast<int>(std::size(k_vender_names))) return "unknow";
  return k_vender_names[vender];
}

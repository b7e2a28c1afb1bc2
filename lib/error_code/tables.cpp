// The constant tables of the error-code registry: the level of each code
// (level 1 marks a factory, production-test, error; unlisted codes are 0)
// and the texts of the power supply's error bits.

#include <iterator>

#include "velkor.h"

namespace {

// Searched in this order; the first row with the code gives its level.
constexpr struct error_level k_levels[] = {
    {140, 1},  {202, 1},  {263, 1},  {320, 1},  {321, 1},  {322, 1},  {520, 1},
    {521, 1},  {522, 1},  {550, 1},  {551, 1},  {552, 1},  {590, 1},  {591, 1},
    {592, 1},  {570, 1},  {571, 1},  {572, 1},  {2110, 1}, {2111, 1}, {2112, 1},
    {2310, 1}, {2320, 1}, {700, 1},  {711, 1},  {712, 1},
};
static_assert(std::size(k_levels) == 26);

struct power_text {
  int bit;
  const char* text;
};

constexpr power_text k_power_texts[] = {
    {0, "Power output over-temperature protection 0."},
    {1, "Power output over-temperature protection 1."},
    {2, "Power output over-temperature protection 2."},
    {3, "Power output overcurrent protection 0."},
    {4, "Power output overcurrent protection 1."},
    {5, "Power output overcurrent protection 2."},
    {6, "Power output overvoltage protection."},
    {7, "Power output undervoltage protection."},
    {8, "Power output current unbalanced."},
    {10, "Power input over-temperature protection 0."},
    {11, "Power input over-temperature protection 1."},
    {12, "Power input over-temperature protection 2."},
    {13, "Power input overcurrent protection 0."},
    {14, "Power input overcurrent protection 1."},
    {15, "Power input overvoltage protection 0."},
    {16, "Power input overvoltage protection 1."},
    {17, "Power input undervoltage protection 0."},
    {18, "Power input undervoltage protection 1."},
    {20, "Power fan 0 error."},
    {21, "Power fan 1 error."},
    {30, "Power xfer warning."},
    {31, "Power xfer error."},
};
constexpr const char* k_power_unknown = "Power Unknow error.";

}  // namespace

extern "C" int error_code_get_level(int code) noexcept {
  for (const auto& row : k_levels)
    if (row.code == code) return row.level;
  return 0;
}

extern "C" const char* get_power_error_string(int power_error_code) noexcept {
  for (const auto& row : k_power_texts)
    if (row.bit == power_error_code) return row.text;
  return k_power_unknown;
}

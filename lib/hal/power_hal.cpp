// The power front-end: probes for the supply, keeps the one active backend,
// fills its identity, matches it against the supply table and forwards every
// operation to it. Also the input power estimate and the ordering of voltages
// in the direction the supply's voltage code runs. No locks: a program probes
// once at start-up, before its threads use the supply.
#include <syslog.h>

#include <cstring>

#include "velkor.h"

extern "C" {
// Points at one of the static backend tables, so it is not to be freed. power_hal_probe and
// power_set_dummy set it.
power_hal* g_power_hal = nullptr;
}

namespace {

// Forwards to the active backend's slot: -1 with no active supply, `empty`
// when the backend left the slot empty.
template <class Slot, class... Args>
int forward(Slot power_hal::*slot, int empty, Args... args) {
  if (!g_power_hal) return -1;
  auto fn = g_power_hal->*slot;
  return fn ? fn(args...) : empty;
}

// Needs the backend's name and vender filled in beforehand, and both must match. The table ends at
// a row with a null name.
power_info* match_row(const power_hal& hal) {
  for (power_info* row = s_power_list; row->name; ++row)
    if (std::strcmp(row->name, hal.name) == 0 && row->vender == hal.vender) return row;
  _log(LOG_ERR, "%s: failed to match power %s, vender: %d", "power_get_info", hal.name, hal.vender);
  return nullptr;
}

}  // namespace

extern "C" {

// An empty slot counts as success: such a backend has no buffered mode to switch to.
int power_hal_set_buffered(void) noexcept { return forward(&power_hal::set_buffered, 0); }
int power_hal_set_upgrade(const char* firmware_name, int name_len) noexcept {
  return forward(&power_hal::set_upgrade, -1, firmware_name, name_len);
}
int power_hal_get_version(void) noexcept { return forward(&power_hal::get_version, -1); }
int power_hal_get_name(char* name) noexcept { return forward(&power_hal::get_name, -1, name); }
// A backend without a current reading gives 0 and not -1, so the input power estimate still works,
// from the fans alone.
int power_hal_get_iout(void) noexcept { return forward(&power_hal::get_iout, 0); }
int power_hal_get_vout(void) noexcept { return forward(&power_hal::get_vout, -1); }
int power_hal_get_vout_set(void) noexcept { return forward(&power_hal::get_vout_set, -1); }
int power_hal_set_vout_set(int voltage) noexcept { return forward(&power_hal::set_vout_set, -1, voltage); }
int power_hal_set_enable(int enable) noexcept { return forward(&power_hal::set_enable, -1, enable); }
int power_hal_get_enable(void) noexcept { return forward(&power_hal::get_enable, 0); }
// An empty status or error slot reads as 0, no bits set, while having no active supply still gives
// -1.
int power_hal_get_status(void) noexcept { return forward(&power_hal::get_status, 0); }
int power_hal_get_errors(void) noexcept { return forward(&power_hal::get_errors, 0); }
int power_hal_get_common_status(void) noexcept { return forward(&power_hal::get_common_status, 0); }
int power_hal_get_common_errors(void) noexcept { return forward(&power_hal::get_common_errors, 0); }
int power_hal_get_sw_version(char* v) noexcept { return forward(&power_hal::get_sw_version, -1, v); }
int power_hal_get_hw_version(char* v) noexcept { return forward(&power_hal::get_hw_version, -1, v); }
int power_hal_get_serial_no(char* v) noexcept { return forward(&power_hal::get_serial_no, -1, v); }
int power_hal_get_vender(void) noexcept { return forward(&power_hal::get_vender, VENDER_UNKNOW); }
int power_hal_get_fan_speed(int id) noexcept { return forward(&power_hal::get_fan_speed, 0, id); }
int power_hal_get_temp(int id) noexcept { return forward(&power_hal::get_temp, 0, id); }

// The EEPROM supply is tried only when the sysfs one is absent. If neither answers, g_power_hal
// keeps its earlier value.
int power_hal_probe(void) noexcept {
  power_hal* chosen = nullptr;
  int result = g_power_common_hal.probe();
  if (result >= 0) {
    chosen = &g_power_common_hal;
  } else if ((result = g_power_eeprom_hal.probe()) >= 0) {
    chosen = &g_power_eeprom_hal;
  } else {
    _log(LOG_ERR, "%s: failed to probe power", "power_hal_probe");
    return -1;
  }
  // Must come before the getters below: they go through forward, which needs the active backend.
  g_power_hal = chosen;
  (void)power_hal_get_sw_version(chosen->sw_version);
  (void)power_hal_get_hw_version(chosen->hw_version);
  // Vender and name must be stored before power_get_info, which matches the table row on both. The
  // EEPROM backend has no vender slot and gets VENDER_UNKNOW.
  chosen->vender = power_hal_get_vender();
  (void)power_hal_get_name(chosen->name);
  chosen->info = power_get_info();
  // A supply without a table row gives -1 yet stays active: operations still reach it, but the
  // input power estimate returns -1.
  return chosen->info ? result : -1;
}

void power_set_dummy(void) noexcept {
  _log(LOG_NOTICE, "Set power to dummy.");
  g_power_hal = &g_power_dummy_hal;
  (void)power_hal_get_name(g_power_dummy_hal.name);
  g_power_dummy_hal.info = power_get_info();
}

int power_is_commom_hal(void) noexcept { return g_power_hal == &g_power_common_hal ? 1 : 0; }
int power_is_eeprom_hal(void) noexcept { return g_power_hal == &g_power_eeprom_hal ? 1 : 0; }

power_info* power_get_info(void) noexcept {
  if (!g_power_hal) return nullptr;
  // Skips the name match, so a unit whose version get_name does not know still gets a row.
  if (g_power_hal == &g_power_eeprom_hal) return &s_power_list[1];  // every EEPROM supply
  return match_row(*g_power_hal);
}

// Needs a matched table row for the efficiency. Current 100 and voltage 1200 give 1200; fans
// drawing 10 make it 1210, and an efficiency of 0.9 turns that into 1344.
int power_hal_cal_input_power(int current, int voltage) noexcept {
  if (!g_power_hal || !g_power_hal->info || current < 0 || voltage < 0) return -1;
  const int hash_power = static_cast<int>(static_cast<unsigned>(current) * static_cast<unsigned>(voltage)) / 100;
  const int power_out = hash_power + fan_hal_get_all_power();
  return static_cast<int>(power_out / g_power_hal->info->efficiency);
}

// A failed current or voltage read is negative and makes the whole estimate -1.
int power_hal_get_input_power(void) noexcept {
  const int current = power_hal_get_iout();
  return power_hal_cal_input_power(current, power_hal_get_vout());
}

// Dividing by the signed step turns the order round for a supply whose code falls as the voltage
// rises. With the EEPROM step of -2, codes 10 and 20 become -5 and -10, so 10 compares as the
// higher voltage; with a step of 5 they become 2 and 4, and 20 does.
int voltage_compare(int a, int b) noexcept {
  const double step = g_power_hal ? static_cast<double>(g_power_hal->voltage_step) : 1.0;
  const double qa = a / step, qb = b / step;
  return qa > qb ? 1 : (qa < qb ? -1 : 0);
}

// Returns the code of the lower voltage, not the smaller number: for the EEPROM supply
// min_voltage(10, 20) is 20.
int min_voltage(int a, int b) noexcept { return voltage_compare(a, b) == 1 ? b : a; }
int max_voltage(int a, int b) noexcept { return voltage_compare(a, b) == 1 ? a : b; }

}  // extern "C"

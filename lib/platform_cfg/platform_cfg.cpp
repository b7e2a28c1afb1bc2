// load_platform_cfg: the control board's platform name, version, LED and key
// GPIOs and the slots' plug, reset and reset-detect GPIOs from /tmp/platform.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "platform_cfg/cfg_text.h"
#include "velkor.h"

extern "C" {
// load_platform_cfg writes straight into this record before it checks anything, so after a -1 the
// fields read so far stay in it. Only a return of 0 means that the required values are present.
platform_cfg g_platform_cfg;
}

namespace {
constexpr const char* k_file = "/tmp/platform";
constexpr const char* k_section = "platform";

struct type_row {
  const char* name;
  int type;
};
// Names are compared with strcmp, so case and length must match exactly: "ZYNQ" is found, "zynq"
// is not.
constexpr type_row k_types[] = {{"ALLWINNER_H3", ALLWINNER_H3}, {"ALLWINNER_H6", ALLWINNER_H6}, {"ZYNQ", ZYNQ}};

// Joins kind and slot to the option name: "reset_detect" and 2 give "gpio_board_reset_detect2", 24
// characters, well inside the buffer.
int slot_gpio(const char* kind, int slot) {
  char option[64];
  std::snprintf(option, sizeof option, "gpio_board_%s%d", kind, slot);
  return velkor::cfg::read_int(k_file, k_section, option);
}
}  // namespace

extern "C" int load_platform_cfg(void) noexcept {
  using velkor::cfg::read_int;
  platform_cfg& c = g_platform_cfg;
  velkor::cfg::replace_text(c.name, uci_get_option_string(k_file, k_section, "name"));
  velkor::cfg::replace_text(c.version, uci_get_option_string(k_file, k_section, "version"));
  c.gpio_led_red = read_int(k_file, k_section, "gpio_led_red");
  c.gpio_led_green = read_int(k_file, k_section, "gpio_led_green");
  c.gpio_key_ip = read_int(k_file, k_section, "gpio_key_ip");
  c.gpio_key_reset = read_int(k_file, k_section, "gpio_key_reset");

  // A missing plug or reset pin only sets this flag, so the loop still reads the remaining slots.
  // The reset-detect pin isn't tested: a board without one still loads.
  bool slot_missing = false;
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    c.gpio_board_plug[slot] = slot_gpio("plug", slot);
    c.gpio_board_reset[slot] = slot_gpio("reset", slot);
    c.gpio_board_reset_detect[slot] = slot_gpio("reset_detect", slot);
    if (c.gpio_board_plug[slot] < 0 || c.gpio_board_reset[slot] < 0) slot_missing = true;
  }

  // This has to come before the table search, because strcmp must not be given a null name.
  if (!c.name) {
    c.platform_type = PLATFORM_UNKNOWN;
    return -1;
  }
  for (const auto& row : k_types)
    if (std::strcmp(c.name, row.name) == 0) c.platform_type = row.type;

  // Only negative numbers count as missing, so GPIO 0 is accepted: gpio_led_red=0 passes, while -1
  // refuses the load.
  if (slot_missing || c.platform_type == PLATFORM_UNKNOWN || !c.version || c.gpio_led_red < 0 ||
      c.gpio_led_green < 0 || c.gpio_key_ip < 0 || c.gpio_key_reset < 0)
    return -1;

  // Reached only after the checks above, so name and version are non-null for %s.
  _log(LOG_DEBUG,
       "\n====================%s==================\nname=%s\nversion=%s\ngpio_led_red=%d\n"
       "gpio_led_green=%d\ngpio_key_ip=%d\ngpio_key_reset=%d\ngpio_board_plug0=%d\n"
       "gpio_board_plug1=%d\ngpio_board_plug2=%d\ngpio_board_reset0=%d\ngpio_board_reset1=%d\n"
       "gpio_board_reset2=%d\ngpio_board_reset_detect0=%d\ngpio_board_reset_detect1=%d\n"
       "gpio_board_reset_detect2=%d\n\n======================================\n",
       "load_platform_cfg", c.name, c.version, c.gpio_led_red, c.gpio_led_green, c.gpio_key_ip,
       c.gpio_key_reset, c.gpio_board_plug[0], c.gpio_board_plug[1], c.gpio_board_plug[2],
       c.gpio_board_reset[0], c.gpio_board_reset[1], c.gpio_board_reset[2],
       c.gpio_board_reset_detect[0], c.gpio_board_reset_detect[1], c.gpio_board_reset_detect[2]);
  return 0;
}

// load_eeprom_cfg: what each hash board's EEPROM says (bin, leakage class,
// identity texts) from /tmp/eeprom, and the leakage class letters.
#include <syslog.h>

#include <cstdio>

#include "platform_cfg/cfg_text.h"
#include "velkor.h"

extern "C" {
// Entries are indexed by slot rather than packed: with sections for slots 0 and 2 only, count is 2
// and the data sits at entries 0 and 2, so readers cannot just walk the first count entries.
eeprom_cfg g_eeprom_cfg;
}

namespace {
constexpr const char* k_file = "/tmp/eeprom";
constexpr const char* k_common = "common";

void load_board(eeprom& e, int slot, const char* section) {
  using velkor::cfg::read_int;
  using velkor::cfg::replace_text;
  auto text = [&](const char* option) { return uci_get_option_string(k_file, section, "%s", option); };
  e.bin_version = read_int(k_file, section, "bin_version");
  e.bin_type = read_int(k_file, section, "bin_type");
  e.leak_current = velkor::cfg::read_letter(k_file, section, "leak_current", 'A');
  replace_text(e.pcb_data, text("pcb_data"));
  replace_text(e.miner_type, text("miner_type"));
  replace_text(e.pcb_version, text("pcb_version"));
  e.chip_num = read_int(k_file, section, "chip_num");
  replace_text(e.time_stamp, text("time_stamp"));
  replace_text(e.chip_data, text("chip_data"));
  e.factory_test = read_int(k_file, section, "factory_test");
  e.cal_power = read_int(k_file, section, "cal_power");
  e.slot = slot;
  e.valid = true;
  _log(LOG_NOTICE,
       "\nload eeprom[%d] config:\nbin_version=%d\nbin_type=%d\nleak_current=%c\npcb_data=%s\n"
       "miner_type=%s\npcb_version=%s\nchip_num=%d\ntime_stamp=%s\nchip_data=%s\nfactory_test=0x%x\n"
       "cal_power=%d\n",
       slot, e.bin_version, e.bin_type, e.leak_current, e.pcb_data, e.miner_type, e.pcb_version,
       e.chip_num, e.time_stamp, e.chip_data, static_cast<unsigned>(e.factory_test), e.cal_power);
}
}  // namespace

extern "C" int load_eeprom_cfg(void) noexcept {
  eeprom_cfg& c = g_eeprom_cfg;
  // Zeroed before the early return below, so a load that stops there reports no boards.
  c.count = 0;
  c.bin_type = velkor::cfg::read_int(k_file, k_common, "bin_type");
  // A negative common bin_type ends the load before any board section is read.
  if (c.bin_type < 0) return -1;
  c.leak_current = velkor::cfg::read_letter(k_file, k_common, "leak_current", 'A');
  _log(LOG_NOTICE, "\nLoad eeprom config:\nbin_type=%d leak_current=%c\n", c.bin_type, c.leak_current);
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    char section[16];
    // Six letters leave room for nine digits and the terminator.
    std::snprintf(section, sizeof section, "eeprom%d", slot);
    if (!uci_find_section(k_file, section)) continue;
    ++c.count;
    load_board(c.eeprom[slot], slot, section);
    // Each board found overwrites this, so the common bin_version ends up as that of the highest
    // slot present.
    c.bin_version = c.eeprom[slot].bin_version;
  }
  return 0;
}

// Classes 0..7 are A..H, 8..12 J..N, 13.. P..Z: I and O are never used.
extern "C" char leak(int id) noexcept {
  // The offset grows by one past each skipped letter: 7 gives H, 8 + 'B' gives J, 13 + 'C' gives
  // P. Z is reached at 23, and nothing here checks the range.
  if (id <= 7) return static_cast<char>(id + 'A');
  if (id <= 12) return static_cast<char>(id + 'B');
  return static_cast<char>(id + 'C');
}

extern "C" int leak_id(char letter) noexcept {
  if (letter <= 'H') return letter - 'A';
  if (letter <= 'N') return letter - 'B';
  return letter - 'C';
}

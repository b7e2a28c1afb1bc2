// The configuration loaders over arbitrary files. The root starts as the
// simulated appliance's default tree (every loader succeeds on it); each
// input replaces one file, chosen by its first byte, and then the loaders
// that read it run in start-up order with those that depend on their
// records (the power record needs the boards, the local record both), so a
// later loader sees what the fuzzed file made of an earlier record. The
// file is put back afterwards.
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/tree.h"
#include "fuzz_support.h"
#include "velkor.h"

using namespace velkor;

namespace {
constexpr const char* FILES[] = {
    "/tmp/platform",     "/tmp/eeprom",    "/etc/config/cgminer", "/etc/config/powers",
    "/etc/config/pools", "/data/local_cfg", "/etc/config/fans",   "/tmp/fan_runtime.cfg",
};
constexpr size_t FILE_COUNT = std::size(FILES);
std::string g_originals[FILE_COUNT];

void free_text(char*& p) {
  std::free(p);
  p = nullptr;
}

// The records own their texts; the loaders are run again and again here.
// (coin_type is the pools loader's own: it frees the old one itself.)
void clear_records() {
  free_text(g_platform_cfg.name);
  free_text(g_platform_cfg.version);
  free_text(g_cgminer_cfg.miner_type);
  free_text(g_cgminer_cfg.api_allow);
  free_text(g_cgminer_cfg.api_listen);
  free_text(g_cgminer_cfg.api_network);
  for (auto& e : g_eeprom_cfg.eeprom) {
    free_text(e.pcb_data);
    free_text(e.miner_type);
    free_text(e.pcb_version);
    free_text(e.time_stamp);
    free_text(e.chip_data);
  }
  free_text(g_power_cfg.name);
  for (int i = 0; i < 3; ++i) {
    free_text(g_pools_cfg.user[i]);
    free_text(g_pools_cfg.pw[i]);
    free_text(g_pools_cfg.url[i]);
  }
  for (auto& e : g_local_cfg.eeprom) free_text(e);
}

void fan_runtime() {
  fan_runtime_setting_init();
  (void)fan_get_target_temp();
  (void)fan_get_protect_temp();
  (void)is_fan_speed_auto_adjusted();
  (void)fan_get_detected();
}

// The loaders after the fuzzed file FILES[which], in start-up order.
void load_from(size_t which) {
  const bool boards = which == 1, powers = which == 3;
  if (which == 0) (void)load_platform_cfg();
  if (which == 2) (void)load_cgminer_cfg();
  (void)load_eeprom_cfg();  // the power and local records need the boards
  if ((boards || powers || which == 5) && g_power_hal)
    (void)load_power_cfg(g_power_hal->name, &g_eeprom_cfg);
  if (which == 4) (void)load_pools_cfg();
  if (boards || powers || which == 5) (void)load_local_cfg(&g_power_cfg, &g_eeprom_cfg);
  if (which == 6) (void)load_fans_cfg();
  if (which == 7) fan_runtime();
  clear_records();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = fuzz::board_root();
  sim::init_options o;
  o.program = "/bin/false";  // the stand-ins never run here
  std::string error = sim::init_tree(root, o);
  fuzz::check(error.empty(), "the default tree");
  for (size_t i = 0; i < FILE_COUNT; ++i)
    g_originals[i] = sim::read_text(fuzz::host_path(FILES[i])).value_or("");
  (void)power_hal_probe();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t which = data[0] % FILE_COUNT;
  fuzz::put_file(FILES[which], fuzz::as_text(data + 1, size - 1));
  load_from(which);
  fuzz::put_file(FILES[which], g_originals[which]);
  // A loader may delete or rewrite a file (the local record, the runtime
  // settings): every input starts from the same tree.
  for (size_t i = 0; i < FILE_COUNT; ++i)
    if (sim::read_text(fuzz::host_path(FILES[i])).value_or("") != g_originals[i])
      fuzz::put_file(FILES[i], g_originals[i]);
  return 0;
}

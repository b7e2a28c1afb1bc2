// Start-up checks, slot detection, event pruning and the main loop pass.
// Everything here runs in the main thread.
#include "spine.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "monitor.h"
#include "root/io.h"
#include "root/root.h"
#include "state.h"
#include "velkor.h"

#ifndef VELKOR_MAC_FIRST
#define VELKOR_MAC_FIRST '0'
#endif
#ifndef VELKOR_MAC_SECOND_MIN
#define VELKOR_MAC_SECOND_MIN '0'
#endif
#ifndef VELKOR_MAC_SECOND_MAX
#define VELKOR_MAC_SECOND_MAX '9'
#endif

namespace vigil {

namespace {
constexpr const char* k_scaling_max_freq = "/sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq";
constexpr const char* k_cpufreq_reduced = "/data/cpufreq_reduced";
constexpr const char* k_pstore_dir = "/sys/fs/pstore/";
constexpr const char* k_pstore_console = "/sys/fs/pstore/console-ramoops-0";
constexpr const char* k_bench_probe = "/usr/bin/bench-probe";
constexpr long k_event_file_limit = 131072;
constexpr const char* k_event_files[] = {
    "/root/.events/event-reboot-control-board", "/root/.events/event-reset-hash-board",
    "/tmp/event-restart-cgminer", "/root/.events/event-zero-hash-rate"};
constexpr int k_normal_interval = 3;
constexpr int k_hot_interval = 1;
constexpr double k_hot_temp = 90.0;
constexpr int k_factory_pass_seconds = 2;

std::string mapped(const char* path) { return velkor::shell_quote(velkor::root_path(path)); }

void write_reduced_freq(long reduced) { file_write_long(k_scaling_max_freq, static_cast<int>(reduced)); }

// The first kernel back-trace line of the last boot, at most 31 characters.
std::string last_exception() {
  (void)velkor::io::run("mount -t pstore pstore " + mapped(k_pstore_dir));  // result does not matter
  auto line = velkor::io::first_line("grep '\\[<' " + mapped(k_pstore_console));
  if (!line) return {};
  return line->substr(0, 31);
}
}  // namespace

mac_range build_mac_range() { return {VELKOR_MAC_FIRST, VELKOR_MAC_SECOND_MIN, VELKOR_MAC_SECOND_MAX}; }

// The length test guards both index reads. For digits, an even character code means an even digit,
// so with the default range "02" passes and "03" fails: an odd second digit would mark a multicast
// address.
bool mac_is_valid(const std::string& mac, const mac_range& r) {
  if (mac.size() < 2 || mac[0] != r.first) return false;
  const unsigned char c = static_cast<unsigned char>(mac[1]);
  return c >= static_cast<unsigned char>(r.second_min) && c <= static_cast<unsigned char>(r.second_max) &&
         c % 2 == 0;
}

void check_control_board() {
  char mac[32] = "";
  // An empty text fails the validity check, so a failed read is recorded as error 700 too.
  if (get_mac_addr(mac, sizeof mac) < 0) mac[0] = '\0';
  if (!mac_is_valid(mac, build_mac_range())) record_error_code(700, "MAC address %s invalid", mac);

  int max_freq = 0;
  (void)file_read_long(k_scaling_max_freq, &max_freq);  // unreadable: 0, as the file would read
  // Worked out from the value read before any write here, so one call never reduces twice: 1000000
  // becomes 840000.
  const long reduced = static_cast<long>(max_freq * 0.84);
  // Read once, before the marker can be written below: it tells a repeated exception from the
  // first one, which is what creates the marker.
  const bool reduced_before = file_exist(k_cpufreq_reduced);
  if (reduced_before) {
    write_reduced_freq(reduced);
    record_error_code(712, "Control board cpufreq reduced as exception occurred in the past");
  }

  const std::string line = last_exception();
  if (line.empty()) {
    (void)velkor::io::run("umount " + mapped(k_pstore_dir));
    return;
  }
  _log(LOG_ERR, "Found last exception %s", line.c_str());
  if (reduced_before) {
    record_error_code(710, "Control board rebooted as exception");
    return;
  }
  char record[32] = {};
  // At most 31 of the 32 zeroed bytes are copied, so the record keeps its terminator.
  std::memcpy(record, line.data(), std::min(line.size(), sizeof record - 1));
  (void)file_write(k_cpufreq_reduced, record, sizeof record);
  write_reduced_freq(reduced);
  // Flushes the marker to storage, so the next start still finds it if the board goes down again.
  sync();
  record_error_code(711, "Control board rebooted as exception and cpufreq reduced");
}

// Runs from main_loop_pass while slots_detected is unset. The slot count is added to, not set, so
// a second run without clearing it would count boards twice.
void detect_slots() {
  slots_detected.set(true);
  _log(LOG_DAEMON | LOG_INFO, "Detecting slots:\n");
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    slot_state& s = g_state.slots[slot];
    if (gpio_get_value(g_platform_cfg.gpio_board_plug[slot]) == 0) {  // active low
      s.present.set(1);
      g_state.slot_count.add(1);
      _log(LOG_DAEMON | LOG_INFO, "Slot%d has hash board connected.\n", slot);
    } else {
      s.present.set(0);
      reset_slot(slot, "slot empty");
    }
  }
}

void prune_event_files() {
  for (const char* path : k_event_files) {
    struct stat st {};
    if (::stat(velkor::root_path(path).c_str(), &st) != 0) continue;
    // A file over the limit is removed whole, not shortened; one of exactly 131072 bytes is kept.
    if (st.st_size <= k_event_file_limit) continue;
    if (::unlink(velkor::root_path(path).c_str()) == 0) {
      sync();
      _log(LOG_DAEMON | LOG_INFO, "Delete %s since file size > %d KB.\n", path,
           static_cast<int>(k_event_file_limit / 1024));
    }
  }
}

// The limit belongs to the hot side: 90.0 gives 1 second, 89.9 gives 3.
int next_loop_interval(double max_temp) { return max_temp >= k_hot_temp ? k_hot_interval : k_normal_interval; }

// Returns the seconds the caller sleeps. Admin commands come first and, like slot detection, run
// in factory mode too; health, pruning and state logs do not, and loop_interval is left alone
// there. Otherwise the interval is chosen last, from max_temp as it stands by then.
int main_loop_pass() {
  admin_step();
  if (!slots_detected.get()) detect_slots();
  if (factory_mode.get()) return k_factory_pass_seconds;
  health_step();
  prune_event_files();
  periodic_state_log();
  loop_interval.set(next_loop_interval(g_state.max_temp.get()));
  return loop_interval.get();
}

// Order matters: the EEPROM data is loaded before power_startup, which hands it to the power
// configuration; the cgminer configuration before its chip_num is copied; and the state is cleared
// before the slots are filled, or their values would be wiped.
void prepare_state() {
  factory_mode.set(file_exist(k_bench_probe) == 1);
  check_control_board();
  (void)load_eeprom_cfg();  // a board without EEPROM data still runs
  if (load_cgminer_cfg() != 0) _log(LOG_ERR, "failed to load cgminer config");
  power_startup();
  clear(g_state);
  loop_interval.set(k_normal_interval);
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    slot_state& s = g_state.slots[slot];
    s.expected_chips.set(g_cgminer_cfg.chip_num);
    for (int c = 0; c < CHECK_NUM; ++c) {
      std::snprintf(s.count_paths[c], sizeof s.count_paths[c], "/data/logs/.slot%d_%s_count", slot,
                    k_check_names[c]);
      // The counters carry on from the files of an earlier run; a negative result starts them at
      // 0.
      int v = file_read_positive_long(s.count_paths[c]);
      s.counters[c].set(v < 0 ? 0 : v);
    }
  }
}

}  // namespace vigil

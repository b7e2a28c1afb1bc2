// `velkor-sim status <dir>`: the model's state in a few lines for a person.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>

#include "core/commands.h"
#include "core/miner.h"
#include "core/tree.h"

namespace velkor::sim {

namespace {

// Prints a short report on a simulated board tree. status_main() checks that the directory
// resolves and holds the simulator's config file, loads state, configuration and faults into
// key=value maps and prints them section by section. print_boards() gets the same state map, so
// the figures taken from it belong to one reading. The miner's process data comes separately, from
// miner_status().
void print_boards(const kv_map& st) {
  for (int s = 0; s < 3; ++s) {
    std::string k = "board" + std::to_string(s) + "_";
    if (kv_long(st, k + "present") != 1) {
      std::printf("  slot%d  empty\n", s);
      continue;
    }
    // mhs5s counts MH/s, and 1e6 of those make one TH/s: 30500000 prints as 30.50.
    std::printf("  slot%d  %5.1f C  %6.2f TH/s  %3ld MHz  %3ld chips  %4ld W%s%s\n", s, kv_double(st, k + "temp"),
                kv_double(st, k + "mhs5s") / 1e6, kv_long(st, k + "freq"), kv_long(st, k + "chips"),
                kv_long(st, k + "power"), kv_long(st, k + "reset") == 1 ? "  held in reset" : "",
                kv_get(st, k + "sensor") == "failing" ? "  sensor failing" : "");
  }
}

}  // namespace

int status_main(const std::string& dir) {
  char real[PATH_MAX];
  // If realpath() fails, || skips the exists() check, so the unset buffer is not read.
  if (!::realpath(dir.c_str(), real) || !exists(std::string(real) + k_config)) {
    std::fprintf(stderr, "velkor-sim status: %s is not a simulated board\n", dir.c_str());
    return 1;
  }
  board b(real);
  kv_map st = read_kv(b.at(k_state)).value_or(kv_map{});
  kv_map cfg = b.config();
  kv_map faults = read_kv(b.at(k_faults)).value_or(kv_map{});
  miner_info mi = miner_status(b);
  long now = std::time(nullptr);
  std::printf("board %s: %s, %s boards, supply %s%s\n", b.dir().c_str(), kv_get(cfg, "platform").c_str(),
              kv_get(cfg, "boards").c_str(), kv_get(cfg, "psu").c_str(), kv_long(cfg, "liquid") ? ", liquid cooling" : "");
  // now is the fallback for both times, so a state without them gives now - now, 0 seconds,
  // instead of the seconds since 1970.
  std::printf("machine: %s (state of %lds ago), up %lds\n", kv_get(st, "machine", "?").c_str(),
              now - kv_long(st, "time", now), now - kv_long(st, "boot_epoch", now));
  if (mi.pid > 0)
    std::printf("miner:   pid %d, running %lds, API thread %s\n", mi.pid, now - mi.start_epoch, mi.api ? "yes" : "NO (hung)");
  else
    std::printf("miner:   not running\n");
  if (kv_long(st, "keepalive", 1) == 0) std::printf("         keepalive switch 0: the miner is meant to be off\n");
  print_boards(st);
  std::printf("fans:    duty %ld%%, fan0 %ld rpm, fan1 %ld rpm; ambient %.1f C\n", kv_long(st, "duty"),
              kv_long(st, "fan0_rpm"), kv_long(st, "fan1_rpm"), kv_double(st, "ambient"));
  std::printf("supply:  %s, %.2f V, %ld A, %ld W in, errors 0x%lx\n", kv_long(st, "psu_enable") ? "on" : "off",
              kv_double(st, "vout_v"), kv_long(st, "iout"), kv_long(st, "input_w"), kv_long(st, "psu_errors"));
  auto led = [&](const char* k) {
    // The fallback -1 keeps a missing key, shown as ?, apart from a stored 0, shown as off.
    long v = kv_long(st, k, -1);
    return v < 0 ? "?" : v ? "on" : "off";
  };
  std::printf("leds:    red %s, green %s\n", led("led_red"), led("led_green"));
  std::string f;
  // Cuts a value at its first '@': 5@120 prints as 5. Without one, find() gives npos and substr()
  // keeps the whole value.
  for (const auto& [k, v] : faults) f += " " + k + "=" + v.substr(0, v.find('@'));
  std::printf("faults: %s\n", f.empty() ? " none" : f.c_str());
  return 0;
}

}  // namespace velkor::sim

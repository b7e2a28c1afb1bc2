// Hash-rate and hash-board health: the edevs report parsed into the slots,
// zero-hash-rate warnings, three persisted escalation counters per slot and
// the escalation restart -> reboot -> reset. One pass per main-loop pass, in
// the main thread; the actions sit behind a table so tests drive a pass with
// canned report text.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vigil {

// The six keys read from the report, in this order.
enum health_key { KEY_MHS_5S, KEY_MHS_AV, KEY_CHIPS, KEY_FREQ, KEY_UPFREQ, KEY_ELAPSED, KEY_COUNT };
// values[key][n]: the n-th occurrence of the key (-1 when there is none).
using edevs_values = std::array<std::array<int, 3>, KEY_COUNT>;
edevs_values parse_edevs(std::string_view text);

struct health_ops {
  std::string (*query)();  // the first 2048 bytes of the edevs report, "" when none
  void (*event)(const char* code, const char* action, const std::string& cause, const char* file);
  void (*reboot)(const std::string& reason);
  void (*restart)(const std::string& reason);
  void (*reset)(int slot, const std::string& reason);
  void (*write_counter)(const char* path, int value);
};
const health_ops& real_health_ops();

// One health pass over `text` (the report) for the slots of g_state.
void health_pass(const std::string& text, const health_ops& ops, int loop_interval);

}  // namespace vigil

// The monitor's spine: start-up checks of the control board, slot detection,
// event-file pruning and the main loop's interval rule, each a step that the
// main thread calls (main.cpp wires them).
#pragma once

#include <string>

namespace vigil {

// The MAC address range the control board must carry: the first character
// and, for the second, a range of character codes that must also be even.
struct mac_range {
  char first;
  char second_min;
  char second_max;
};
mac_range build_mac_range();

// True when `mac` ("XX:XX:...") fits the range; an empty text never does.
bool mac_is_valid(const std::string& mac, const mac_range& range);

// The start-up check: MAC address, crash history in pstore, CPU frequency.
void check_control_board();

// Runs once, in the first main-loop pass: which slots hold a board.
void detect_slots();

// Deletes each event file larger than 128 KiB.
void prune_event_files();

// 1 second while the hottest board is at 90 degrees or more, else 3.
int next_loop_interval(double max_temp);

// One pass of the main loop without its sleep; returns the seconds to sleep.
int main_loop_pass();

// Steps 7 to 11 of start-up that prepare the shared state: factory mode, the
// control-board check, hash-board and miner configuration, power start-up,
// the state cleared and the counters loaded.
void prepare_state();

}  // namespace vigil

// The simulated mining process: a real process named "cgminer" with a
// thread named "API", started through the service script stand-in (or by the
// model when the machine boots), killable, able to lose its API thread
// (hang) or to leave a zombie child on command.
//
// Threads of the process: the main thread waits for signals (SIGTERM ends
// the process, SIGUSR1 ends the API thread, SIGUSR2 leaves a zombie); the API
// thread only exists, as the real one serves the API socket. Like the real
// one it powers its boards: it enables the supply when it starts, and again
// when the supply has stayed off for a few seconds while it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/tree.h"

namespace velkor::sim {

struct miner_info {
  pid_t pid = 0;           // 0 when no mining process runs
  long start_epoch = 0;    // when it started (seconds)
  bool api = false;        // it has its API thread
};

// The tree's mining process as its pid file names it (checked against /proc).
miner_info miner_status(const board& b);

// Starts the mining process detached from the caller (it stays in the
// caller's process group, so whoever stops the group stops it too).
// Waits until it has written its pid file; false if it did not.
bool start_miner(const board& b);

// Ends every mining process of the tree: SIGTERM, then SIGKILL after `grace_ms`.
int stop_miner(const board& b, int grace_ms = 3000);

// The process itself (`velkor-sim standin cgminer ...`).
int cgminer_main(const board& b, const std::vector<std::string>& args);

// The mining process turns the supply on when it starts, as the real one
// does before it drives the boards.
void enable_supply(const board& b);
bool supply_enabled(const board& b);

}  // namespace velkor::sim

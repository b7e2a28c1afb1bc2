// The pools change watch: the pool monitor thread compares /etc/config/pools
// with the snapshot /data/logs/pools at its start and at every modification,
// records each changed url, user or password as an E013 event and refreshes
// the snapshot. A replaced file ends the watch on its old inode; listening
// then starts again on the new one, after a comparison.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vigil {

struct pool_entry {
  std::optional<std::string> url, user, pw;  // nothing: the option is missing
};

inline constexpr int k_pools_max = 256;

// The pools of a UCI file's "default" section, up to the first number with
// none of the three options (at most 256).
std::vector<pool_entry> read_pool_list(const char* path);

// The event causes, in pool order and url, user, password within a pool;
// each cut to 1023 characters. Passwords are never part of a cause.
std::vector<std::string> pool_changes(const std::vector<pool_entry>& snapshot,
                                      const std::vector<pool_entry>& current);

// One comparison: the events recorded, the snapshot copied.
void compare_pools();

enum class listen_end {
  restart,  // the watch was removed or a read failed: compare and listen again
  fatal,    // inotify unusable: the thread ends
};

// Watches /etc/config/pools, calls `compare` once the watch exists (and also
// when inotify is unusable, before giving up), then again at every
// modification, until the watch goes.
listen_end listen_for_changes(void (*compare)());

}  // namespace vigil

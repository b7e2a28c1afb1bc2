// The mining process's pool list: what `cgminer-api` reports for "pools" and
// changes with add_pool, switch_pool and remove_pool. Pools are numbered from
// 0 in list order; the pool in use cannot be removed; added pools take the
// next numbers; a removal closes the gap. The list is read from
// /etc/config/pools whenever the mining process starts.
//
// Kept in <tree>/sim/miner-pools; every change is a read-modify-write under
// an exclusive lock of that file, as several API clients may run at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/tree.h"

namespace velkor::sim {

struct miner_pool {
  std::string url, user, pw;
};

struct pool_list {
  int active = -1;  // the pool in use, -1 when none can be used
  std::vector<miner_pool> pools;
};

// A pool the simulated network reaches: any URL except those naming
// "unreachable" or "invalid" (how a test makes a pool fail).
bool pool_usable(std::string_view url);

pool_list load_pools(const board& b);
void reset_pools_from_config(const board& b);

// Performs "add_pool|url,user,pw", "switch_pool|n" or "remove_pool|n" and
// returns the reply text of the API; an unknown word gives an error reply.
std::string pool_action(const board& b, std::string_view word, std::string_view params);

}  // namespace velkor::sim

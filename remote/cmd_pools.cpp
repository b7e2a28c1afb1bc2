// Set pools (2) and the pool-change worker.
//
// The command stores the three pools in /etc/config/pools, removes the
// mining process's pools (the one in use stays, as pool 0) and starts a
// detached worker with its own copy of the pools: it adds them to the
// mining process, switches to each in turn until one is active, then
// removes the old pool 0; when none becomes active it restarts the mining
// process. Workers may overlap; they share only the check file
// /tmp/cgminer-api-pools-farlinkd, whose query and read one lock
// serialises. URLs, workers and passwords reach the mining process's
// client as one argument without a shell; passwords are never logged.
#include <syslog.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "miner/cgminer.h"
#include "remote/cmd_util.h"
#include "remote/commands.h"
#include "remote/config_text.h"
#include "remote/frame.h"
#include "root/io.h"
#include "velkor.h"

namespace velkor::farlinkd {

using namespace velkor::farlink;

namespace {
constexpr const char* POOLS_FILE = "/etc/config/pools";
constexpr const char* CHECK_FILE = "/tmp/cgminer-api-pools-farlinkd";
constexpr size_t CHECK_MAX = 3000;
constexpr int HIGHEST_OLD_POOL = 8;               // removals run from here down to 0
constexpr auto SWITCH_WAIT = std::chrono::seconds(5);  // before looking whether a pool is active

std::mutex g_check_lock;

bool active(int k) {
  std::lock_guard<std::mutex> hold(g_check_lock);
  (void)miner::query("pools", CHECK_FILE);
  auto out = io::read_file(CHECK_FILE, CHECK_MAX);
  return out && pool_active(*out, k);  // an unreadable file: not active
}

void change_pools(const pool_set& pools) {
  std::vector<const pool_entry*> added;
  for (const auto& p : pools) {
    if (p.url.empty()) continue;
    (void)miner::pool_action("add_pool", {p.url, p.user, p.pw});
    syslog(LOG_INFO, "Add pool %s,%s", p.url.c_str(), p.user.c_str());
    added.push_back(&p);
  }
  for (size_t k = 1; k <= added.size(); ++k) {
    const pool_entry& p = *added[k - 1];
    (void)miner::pool_action("switch_pool", {std::to_string(k)});
    syslog(LOG_INFO, "Switching to pool %s,%s", p.url.c_str(), p.user.c_str());
    std::this_thread::sleep_for(SWITCH_WAIT);
    if (active(static_cast<int>(k))) {
      syslog(LOG_INFO, "Switched to pool %s,%s", p.url.c_str(), p.user.c_str());
      (void)miner::pool_action("remove_pool", {"0"});
      return;
    }
    syslog(LOG_INFO, "Pool %s,%s isn't usable.", p.url.c_str(), p.user.c_str());
  }
  syslog(LOG_ERR, "No new pool servers could be used! Restarting cgminer.");
  (void)miner::restart(false);
}

void worker(pool_set pools) noexcept {
  try {
    change_pools(pools);
  } catch (...) {
    syslog(LOG_ERR, "pool change stopped");
  }
}

void store(const pool_set& pools) {
  for (int n = 1; n <= 3; ++n) {
    const pool_entry& p = pools[static_cast<size_t>(n - 1)];
    syslog(LOG_INFO, "pool %d: url %s, worker %s", n - 1, p.url.c_str(), p.user.c_str());
    const bool set = !p.url.empty();
    // An empty value removes the option, which every reader takes as empty.
    (void)uci_set_option_string(POOLS_FILE, "default", "pool%durl", set ? p.url.c_str() : "", n);
    (void)uci_set_option_string(POOLS_FILE, "default", "pool%duser", set ? p.user.c_str() : "", n);
    (void)uci_set_option_string(POOLS_FILE, "default", "pool%dpw", set ? p.pw.c_str() : "", n);
  }
}
}  // namespace

int cmd_set_pools(int, uint8_t* frame) {
  auto pools = parse_pools(request_text(frame));
  if (!pools) return answer(frame, STATUS_BAD_ARGUMENT);
  store(*pools);
  for (int i = HIGHEST_OLD_POOL; i >= 0; --i)
    (void)miner::pool_action("remove_pool", {std::to_string(i)});
  try {
    std::thread(worker, *pools).detach();
  } catch (const std::system_error&) {
    syslog(LOG_ERR, "cannot start the pool change");
  }
  return answer(frame, STATUS_DONE);
}

}  // namespace velkor::farlinkd

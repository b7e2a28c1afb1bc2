// load_pools_cfg: the three pools (URL, worker user and password) and the
// coin from section "default" of /etc/config/pools, and whether at least one
// pool is usable. Passwords stay in memory: no log line carries one.
#include <syslog.h>

#include <cstdlib>

#include "platform_cfg/cfg_text.h"
#include "velkor.h"

extern "C" {
pools_cfg g_pools_cfg;
}

namespace {
constexpr const char* k_file = "/etc/config/pools";
constexpr const char* k_section = "default";
constexpr int k_pools = 3;
char k_unknown[] = "UNKNOW";  // the library's constant, never freed

void set_coin_type(char* value) {
  if (g_pools_cfg.coin_type != k_unknown) std::free(g_pools_cfg.coin_type);
  g_pools_cfg.coin_type = value ? value : k_unknown;
}

// Reads every pool entry; the number of pools with both URL and user.
int load_pools_cfg_file(pools_cfg& c) {
  using velkor::cfg::replace_text;
  int valid = 0;
  for (int n = 1; n <= k_pools; ++n) {
    replace_text(c.url[n - 1], uci_get_option_string(k_file, k_section, "pool%durl", n));
    replace_text(c.user[n - 1], uci_get_option_string(k_file, k_section, "pool%duser", n));
    replace_text(c.pw[n - 1], uci_get_option_string(k_file, k_section, "pool%dpw", n));
    if (c.url[n - 1] && c.user[n - 1]) {
      ++valid;
      _log(LOG_NOTICE, "pool%d: url=%s user=%s", n, c.url[n - 1], c.user[n - 1]);
    }
  }
  return valid;
}
}  // namespace

extern "C" int load_pools_cfg(void) noexcept try {
  _log(LOG_NOTICE, "=================%s===============", "load_pools_cfg");
  if (load_pools_cfg_file(g_pools_cfg) == 0) {
    _log(LOG_ERR, "No valid pool url and user");
    return -1;
  }
  set_coin_type(uci_get_option_string(k_file, k_section, "coin_type"));
  _log(LOG_NOTICE, "coin_type: %s", g_pools_cfg.coin_type);
  _log(LOG_NOTICE, "===================================");
  return 0;
} catch (...) {
  return -1;
}

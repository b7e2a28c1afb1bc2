// load_fans_cfg: each fan's curve (duty to expected speed) and the factor
// from its raw speed reading to rpm, from /etc/config/fans.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velkor.h"

extern "C" {
fans_cfg g_fans_cfg;
}

namespace {
constexpr const char* k_file = "/etc/config/fans";

// One "duty,speed" (or ':' / '-' separated) list element: false when either
// number is missing or negative.
bool parse_node(const char* text, fan_speed_node& node) {
  char* copy = strdup(text);
  if (!copy) return false;
  char* p = copy;
  node.pwm_duty = get_num_from_param(&p, 10);
  node.speed = get_num_from_param(&p, 10);
  std::free(copy);
  return node.pwm_duty >= 0 && node.speed >= 0;
}

bool load_fan(int i, fan& f) {
  char section[16];
  std::snprintf(section, sizeof section, "fan%d", i);
  const int len = uci_list_get_len(k_file, section, "speed_node");
  if (len > FAN_SPEED_NODE_MAX) {
    // The record holds ten nodes: a longer curve is refused, not cut.
    _log(LOG_ERR, "load_fans_cfg: fan%d has %d speed nodes, at most %d are allowed\n", i, len,
         FAN_SPEED_NODE_MAX);
    return false;
  }
  f.speed_node_count = len;
  for (int j = 0; j < len; ++j) {
    char* text = uci_list_get_string(k_file, section, "speed_node", j);
    const bool ok = text && parse_node(text, f.speed_node[j]);
    std::free(text);
    if (!ok) return false;
  }
  f.speed_vs_freq_times = static_cast<int>(uci_get_option_long(k_file, section, "speed_vs_freq_times"));
  if (f.speed_vs_freq_times < 0) return false;
  if (f.speed_node_count <= 0)
    _log(LOG_WARNING, "load_fans_cfg: fan%d has no speed nodes: no curve, theoretical speed 0\n", i);
  return true;
}
}  // namespace

extern "C" int load_fans_cfg(void) noexcept {
  fans_cfg& c = g_fans_cfg;
  c.count = static_cast<int>(uci_get_option_long(k_file, "common", "count"));
  if (c.count < 1) return -1;
  if (c.count > FAN_MAX) {
    _log(LOG_ERR, "load_fans_cfg: %d fans configured, at most %d are allowed\n", c.count, FAN_MAX);
    return -1;
  }
  for (int i = 0; i < c.count; ++i)
    if (!load_fan(i, c.fans[i])) return -1;
  _log(LOG_NOTICE, "Load fans config:\n");
  for (int i = 0; i < c.count; ++i) {
    const fan& f = c.fans[i];
    _log(LOG_NOTICE, "Fan[%d] speed node count: %d, speed_vs_freq_times: %d\n", i, f.speed_node_count,
         f.speed_vs_freq_times);
    for (int j = 0; j < f.speed_node_count; ++j)
      _log(LOG_NOTICE, "Fan[%d] pwm: %d, speed: %d\n", i, f.speed_node[j].pwm_duty, f.speed_node[j].speed);
  }
  return 0;
}

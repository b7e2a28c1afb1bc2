// Stand-ins of the firmware's own programs: the mining process's service
// script, the SSH service, reboot and power-off (which act on the model, not
// the host), the factory programs and the report programs.
#include <ctime>
#include <cstdio>

#include "core/miner.h"
#include "core/miner_api.h"
#include "core/standins.h"

namespace velkor::sim {

int standin_cgminer(standin_call& c) { return cgminer_main(c.b, c.args); }

int standin_cgminer_api(standin_call& c) { return cgminer_api_main(c.b, c.args); }

int standin_service_cgminer(standin_call& c) {
  std::string verb = c.args.empty() ? "" : c.args[0];
  if (verb == "stop" || verb == "restart") (void)stop_miner(c.b);
  if (verb == "start" || verb == "restart") {
    if (miner_status(c.b).pid > 0) return 0;
    return start_miner(c.b) ? 0 : 1;
  }
  if (verb == "stop") return 0;
  if (verb == "status") return miner_status(c.b).pid > 0 ? 0 : 1;
  std::fprintf(stderr, "Syntax: /etc/init.d/cgminer [start|stop|restart|status]\n");
  return 1;
}

int standin_service_dropbear(standin_call& c) {
  std::string verb = c.args.empty() ? "" : c.args[0];
  return verb == "start" || verb == "stop" || verb == "restart" || verb == "enable" || verb == "disable" ? 0 : 1;
}

// The machine goes down for a while: the mining process ends, the model keeps
// it "rebooting" (counters and files kept) and boots it again.
int standin_reboot(standin_call& c) {
  if (!write_text(c.b.at(k_rebooting), std::to_string(std::time(nullptr)) + "\n")) return 1;
  (void)stop_miner(c.b, 1000);
  return 0;
}

// The machine switches off: mining process ended, supply off, until `inject clear`.
int standin_poweroff(standin_call& c) {
  if (!write_text(c.b.at(k_halted), std::to_string(std::time(nullptr)) + "\n")) return 1;
  (void)stop_miner(c.b, 1000);
  if (exists(c.b.at(std::string(k_psu_dir) + "/enable")))
    (void)write_text(c.b.at(std::string(k_psu_dir) + "/enable"), "0\n");
  return 0;
}

int standin_quiet(standin_call&) { return 0; }

// chipid-scan and board-selfcheck leave their result in /tmp/bench-probe-result.
int standin_bench_result(standin_call& c) {
  kv_map st = read_kv(c.b.at(k_state)).value_or(kv_map{});
  bool scan = c.called_as.find("chipid-scan") != std::string::npos;
  std::string out = scan ? "chipid-scan result\n" : "board-selfcheck result\n";
  for (int s = 0; s < 3; ++s) {
    std::string k = "board" + std::to_string(s) + "_";
    if (kv_long(st, k + "present") <= 0) {
      out += "slot" + std::to_string(s) + ": no board\n";
      continue;
    }
    char line[160];
    long chips = kv_long(st, k + "chips");
    if (scan)
      std::snprintf(line, sizeof line, "slot%d: chips %ld, chip id 0x1920, %s\n", s, chips, chips >= 108 ? "ok" : "missing chips");
    else
      std::snprintf(line, sizeof line, "slot%d: %s, chips %ld, temp %.1f\n", s, chips >= 108 ? "pass" : "fail",
                    chips, kv_double(st, k + "temp"));
    out += line;
  }
  return replace_text(c.b.at("/tmp/bench-probe-result"), out) ? 0 : 1;
}

int standin_psu_report(standin_call& c) {
  kv_map st = read_kv(c.b.at(k_state)).value_or(kv_map{});
  std::string psu = kv_get(c.b.config(), "psu");
  char buf[512];
  std::snprintf(buf, sizeof buf, "psu=%s,name=%s,enable=%ld,vout=%.2f,iout=%ld,input_power=%ld,errors=0x%lx",
                psu.c_str(), psu == "common" ? "UNIT20" : psu == "eeprom" ? "UNIT5" : "none",
                kv_long(st, "psu_enable"), kv_double(st, "vout_v"), kv_long(st, "iout"),
                kv_long(st, "input_w"), kv_long(st, "psu_errors"));
  return replace_text(c.b.at("/tmp/power-info"), buf) ? 0 : 1;
}

int standin_miner_report(standin_call& c) {
  kv_map st = read_kv(c.b.at(k_state)).value_or(kv_map{});
  double ths = 0;
  int boards = 0;
  for (int s = 0; s < 3; ++s) {
    std::string k = "board" + std::to_string(s) + "_";
    if (kv_long(st, k + "present") <= 0) continue;
    ++boards;
    ths += kv_double(st, k + "mhs5s") / 1e6;
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "miner_type=VK1,hash_boards=%d,hashrate_ths=%.2f,machine=%s,firmware=20261220.0-sim",
                boards, ths, kv_get(st, "machine", "mining").c_str());
  return replace_text(c.b.at("/tmp/miner-info"), buf) ? 0 : 1;
}

}  // namespace velkor::sim

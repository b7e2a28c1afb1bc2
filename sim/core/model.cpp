// The physical model of the simulated machine.
#include "core/model.h"

#include <ctime>

#include "core/nominal.h"

namespace velkor::sim {

kv_map initial_state(int boards, const std::string& psu, bool liquid) {
  kv_map st;
  long now = std::time(nullptr);
  st["time"] = std::to_string(now);
  st["boot_epoch"] = std::to_string(now);
  st["machine"] = "mining";
  st["liquid"] = liquid ? "1" : "0";
  st["psu"] = psu;
  st["psu_enable"] = "1";
  st["vout_v"] = "14.10";
  st["iout"] = "234";
  st["input_w"] = "3620";
  st["psu_errors"] = "0";
  st["psu_fan_rpm"] = "5200";
  st["duty"] = std::to_string(nominal::duty);
  st["fan0_rpm"] = "4000";
  st["fan1_rpm"] = "4000";
  st["ambient"] = "25.0";
  for (int s = 0; s < 3; ++s) {
    std::string k = "board" + std::to_string(s) + "_";
    bool on = s < boards;
    st[k + "present"] = on ? "1" : "0";
    st[k + "temp"] = on ? "70.0" : "0";
    st[k + "mhs5s"] = on ? "33955200.00" : "0";
    st[k + "mhsav"] = on ? "33955200.00" : "0";
    st[k + "freq"] = on ? std::to_string(nominal::freq_mhz) : "0";
    st[k + "chips"] = on ? std::to_string(nominal::chips) : "0";
  }
  return st;
}

}  // namespace velkor::sim

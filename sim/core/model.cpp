// The physics of the simulated machine; see model.h.
#include "core/model.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/nominal.h"
#include "core/uci_lite.h"

namespace velkor::sim {

namespace {

// Scaled so that a board with its nominal chips and clock at 14.1 V draws 1100 W; changing the
// nominal figures keeps that total.
constexpr double k_chip_w = 1100.0 / (nominal::chips * nominal::freq_mhz * 14.1 * 14.1);  // W per chip·MHz·V²
constexpr double k_idle_w = 60.0;          // a powered board that does not hash
constexpr double k_mhs_per_chip_mhz = 524.0;
constexpr double k_heat_capacity = 3000.0; // J/K: a board settles within minutes
// Together with k_fan_air this sets where a board settles: at 1100 W it ends 1100 / 12.1 = 91 K
// above ambient with the fans stopped and 1100 / 31 = 35 K above at full airflow.
constexpr double k_still_air = 12.1;       // W/K with the fans stopped
constexpr double k_fan_air = 18.9;         // W/K added at the fans' top speed
constexpr double k_liquid_airflow = 0.8;   // the cooling loop, as a fan airflow
constexpr double k_fan_lag_s = 1.5;
constexpr double k_fan_spec_margin = 1.03; // real fans run a little above their curve
constexpr double k_derate_from_c = 90.0;   // chips start failing above this
// Output power divided by input power; input_w divides by it.
constexpr double k_efficiency = 0.915;

}  // namespace

// Describes a machine that is already warm and mining, using keys that state() also writes. The
// constructor picks up boot time, fan speeds, ambient, duty and board temperatures from it. Slots
// from `boards` upwards are written as absent, with zeros.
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
  st["duty"] = std::to_string(nominal::duty);
  st["fan0_rpm"] = st["fan1_rpm"] = "4120";
  st["ambient"] = "25.0";
  for (int s = 0; s < 3; ++s) {
    std::string k = "board" + std::to_string(s) + "_";
    bool on = s < boards;
    double mhs = on ? nominal::chips * nominal::freq_mhz * k_mhs_per_chip_mhz : 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", mhs);
    st[k + "present"] = on ? "1" : "0";
    st[k + "temp"] = on ? "69.0" : "0";
    st[k + "mhs5s"] = st[k + "mhsav"] = buf;
    st[k + "freq"] = on ? std::to_string(nominal::freq_mhz) : "0";
    st[k + "chips"] = on ? std::to_string(nominal::chips) : "0";
    st[k + "power"] = on ? "1100" : "0";
  }
  return st;
}

machine_model::machine_model(const board& b) : b_(b), cfg_(b.config()) {
  psu_ = kv_get(cfg_, "psu", "common");
  platform_ = kv_get(cfg_, "platform", "ALLWINNER_H6");
  boards_count_ = static_cast<int>(kv_long(cfg_, "boards", 3));
  liquid_ = kv_long(cfg_, "liquid") == 1;
  upfreq_s_ = kv_long(cfg_, "upfreq_seconds", 30);
  reboot_s_ = kv_long(cfg_, "reboot_seconds", 10);
  // The fan curve of fan 0 (both fans share one in the simulated machine).
  auto fans = uci::load(b.at("/etc/config/fans"));
  const uci::section* f0 = fans ? fans->find("fan0") : nullptr;
  if (const uci::option* nodes = f0 ? f0->find("speed_node") : nullptr) {
    // A node is "duty<sep>rpm": "30:2000" gives (30, 2000), as to_long stops at the separator.
    // Entries without a separator are skipped. The order is kept as listed, and fan_target expects
    // rising duty.
    for (const auto& v : nodes->values) {
      size_t sep = v.find_first_of(",:-");
      if (sep != std::string::npos) curve_.emplace_back(to_long(v), to_long(v.substr(sep + 1)));
    }
    speed_factor_ = static_cast<int>(to_long(fans->get("fan0", "speed_vs_freq_times").value_or("30"), 30));
  }
  // fan_target and physics use front() and back(), so the curve must not stay empty.
  if (curve_.empty())
    for (const auto& n : nominal::fan_curve) curve_.emplace_back(n.duty, n.rpm);
  if (speed_factor_ <= 0) speed_factor_ = nominal::speed_vs_freq_times;
  // Continue from the last state (init's or an earlier run's).
  kv_map st = read_kv(b.at(k_state)).value_or(kv_map{});
  boot_epoch_ = kv_long(st, "boot_epoch", std::time(nullptr));
  for (int f = 0; f < 2; ++f) rpm_[f] = kv_double(st, "fan" + std::to_string(f) + "_rpm");
  ambient_ = kv_double(st, "ambient", nominal::ambient_c);
  for (int s = 0; s < 3; ++s) {
    boards_[s].temp = kv_double(st, "board" + std::to_string(s) + "_temp", ambient_);
    // initial_state stores 0 for an absent board; starting at ambient avoids a false cold spell if
    // it is plugged in later.
    if (boards_[s].temp <= 0) boards_[s].temp = ambient_;
  }
  in_.duty = static_cast<int>(kv_long(st, "duty", nominal::duty));
}

double machine_model::noise() {  // a small deterministic jitter in [-1, 1]
  // The sequence is shared by the hash rates and sensor readings, so an added call shifts the
  // values that follow. The lowest bits are dropped because they repeat quickly in such a
  // generator; 0..2000 then maps to -1..1.
  noise_ = noise_ * 1103515245u + 12345u;
  return static_cast<double>((noise_ >> 8) % 2001) / 1000.0 - 1.0;
}

// Below the first node the speed falls in a straight line to 0, above the last it stays flat, and
// between nodes it is interpolated. With (30, 2000) and (50, 4000), duty 40 gives 3000, or 3090
// after the margin. This is the target; physics lets the fan approach it.
double machine_model::fan_target(int f) const {
  if (in_.halted) return 0;
  std::string fault = kv_get(in_.faults, "fan" + std::to_string(f));
  if (fault == "stall") return 0;
  int d = std::clamp(in_.duty, 0, 100);
  double rpm;
  if (d <= curve_.front().first) {
    // The max() covers a curve that starts at duty 0, where the division would be by zero.
    rpm = curve_.front().second * static_cast<double>(d) / std::max(1, curve_.front().first);
  } else if (d >= curve_.back().first) {
    rpm = curve_.back().second;
  } else {
    // The search stops at the first node not below `d`, so lo.first < d <= hi.first and the
    // divisor is above 0. The branch before ensures that such a node exists.
    size_t i = 1;
    while (i < curve_.size() && curve_[i].first < d) ++i;
    const auto& lo = curve_[i - 1];
    const auto& hi = curve_[i];
    rpm = lo.second + static_cast<double>(hi.second - lo.second) * (d - lo.first) / (hi.first - lo.first);
  }
  rpm *= k_fan_spec_margin;
  if (fault.starts_with("slow")) rpm *= static_cast<double>(to_long(fault.substr(5), 40)) / 100.0;
  return rpm;
}

// Counts down an injected run of failing reads, one per open; when it reaches 0 the sensor file is
// made again. Slots outside 0..2 and sensors without a pending failure are ignored.
void machine_model::sensor_opened(int s) {
  if (s < 0 || s > 2 || boards_[s].sensor_fail_left <= 0) return;
  if (--boards_[s].sensor_fail_left == 0) sensor_file(s);  // the next read succeeds
}

// Reboot and power-off as the stand-ins left them: the mining process stays
// down while the machine reboots, and comes back when it has booted.
void machine_model::boot_cycle(std::vector<std::string>& ev) {
  long now = std::time(nullptr);
  // A zero reboot_since_ means that no reboot is under way; the first step of one sets it, so the
  // "reboot" event is sent once.
  if (!in_.rebooting) {
    reboot_since_ = 0;
    return;
  }
  if (reboot_since_ == 0) {
    reboot_since_ = now;
    ev.push_back("reboot");
  }
  // Repeated on each step of the reboot, so a mining process started in the meantime is stopped as
  // well.
  if (in_.miner.pid > 0) (void)stop_miner(b_, 1000);
  if (now - reboot_since_ >= reboot_s_) {
    (void)::unlink(b_.at(k_rebooting).c_str());
    // Cleared here as well as on disk, because the inputs were read before this step and physics
    // would otherwise still see a reboot.
    in_.rebooting = false;
    reboot_since_ = 0;
    boot_epoch_ = now;
    ev.push_back("boot");
    // start_miner waits for the pid file, so this step can take noticeably longer. The status is
    // read again to let physics see the new process at once. A halted machine stays down.
    if (!in_.halted && start_miner(b_)) in_.miner = miner_status(b_);
  }
}

// The order matters: switches first, then clock and chips, then power, which drives the
// temperature, which in turn limits the hash rate.
void machine_model::board_step(int s, double dt, double airflow, std::vector<std::string>& ev) {
  board_model& bm = boards_[s];
  std::string n = std::to_string(s);
  bm.plugged = s < boards_count_ && kv_long(in_.faults, "unplug" + n) != 1;
  bm.reset = in_.reset[s];
  bm.powered = bm.plugged && in_.supply_on && !in_.halted;
  bm.hashing = bm.powered && !bm.reset && in_.miner.pid > 0 && !in_.rebooting;
  if (bm.reset != last_reset_[s]) ev.push_back((bm.reset ? "reset" : "run") + n);
  last_reset_[s] = bm.reset;
  long elapsed = now_ - in_.miner.start_epoch + kv_long(in_.faults, "elapsed_offset");
  // The clock climbs from half to full over the ramp: 15 s into a 30 s ramp gives 0.5 + 0.5 * 0.5
  // = 75 %. A ramp length of 0 means full speed at once.
  double ramp = upfreq_s_ > 0 ? std::clamp(static_cast<double>(elapsed) / upfreq_s_, 0.0, 1.0) : 1.0;
  bm.freq = bm.hashing ? static_cast<int>(nominal::freq_mhz * (0.5 + 0.5 * ramp)) : 0;
  // Chips are counted on a plugged board out of reset even when it has no power.
  bm.chips = bm.plugged && !bm.reset ? static_cast<int>(kv_long(in_.faults, "chips" + n, nominal::chips)) : 0;
  double v = in_.supply_v;
  bm.power_w = bm.hashing ? k_chip_w * bm.chips * bm.freq * v * v : (bm.powered ? k_idle_w : 0.0);
  // Heat: chip power in, the airflow carries it to the ambient air.
  double g = k_still_air + k_fan_air * airflow;
  // A plain Euler step: it needs `dt` well below heat capacity over `g`, about 97 s at full
  // airflow, or the temperature would overshoot. At 1100 W, 25 °C ambient and full airflow it
  // settles near 60 °C.
  bm.temp += (bm.power_w - g * (bm.temp - ambient_)) / k_heat_capacity * dt;
  // Each degree above 90 costs 5 %: half the rate is left at 100 °C and none from 110 °C.
  double derate = std::clamp(1.0 - (bm.temp - k_derate_from_c) * 0.05, 0.0, 1.0);
  double share = static_cast<double>(kv_long(in_.faults, "hashrate" + n, 100)) / 100.0;
  // The jitter is at most 0.4 %, and a board that does not hash draws no noise value.
  bm.mhs = bm.hashing ? bm.chips * bm.freq * k_mhs_per_chip_mhz * derate * share * (1.0 + 0.004 * noise()) : 0.0;
  bm.mhs_total += bm.mhs * dt;
}

void machine_model::physics(double dt, std::vector<std::string>& ev) {
  ambient_ = kv_double(in_.faults, "ambient", nominal::ambient_c);
  double top = curve_.back().second;
  // The exponential form can't overshoot, however long the step; after 1.5 s about 63 % of the gap
  // is closed.
  for (int f = 0; f < 2; ++f) rpm_[f] += (fan_target(f) - rpm_[f]) * (1.0 - std::exp(-dt / k_fan_lag_s));
  // Measured against the bare curve's top speed, so the margin takes healthy fans to 1.03. A
  // liquid-cooled machine ignores its fans here.
  double airflow = liquid_ ? k_liquid_airflow : std::clamp((rpm_[0] + rpm_[1]) / 2.0 / top, 0.0, 1.2);
  // A new pid restarts the averages, before the boards are stepped so that their first work counts
  // for the new process. A direct change from one process to another reports "miner-up" alone.
  if (in_.miner.pid != last_miner_) {
    ev.push_back(in_.miner.pid > 0 ? "miner-up" : "miner-down");
    for (auto& bm : boards_) bm.mhs_total = 0;
    miner_up_s_ = 0;
    last_miner_ = in_.miner.pid;
  }
  if (in_.miner.pid > 0) miner_up_s_ += dt;
  bool supply = in_.supply_on && !in_.halted;
  if (supply != last_supply_) ev.push_back(supply ? "supply-on" : "supply-off");
  last_supply_ = supply;
  double total_w = 0;
  for (int s = 0; s < 3; ++s) {
    board_step(s, dt, airflow, ev);
    total_w += boards_[s].power_w;
  }
  vout_v_ = supply ? in_.supply_v : 0.0;
  // With the supply off the voltage is 0, so the current is set to 0 instead of dividing.
  iout_ = vout_v_ > 1.0 ? total_w / vout_v_ : 0.0;
  psu_errors_ = kv_long(in_.faults, "psu_errors");
}

// Faults that came or went since the last step, for the trace and chart.
void machine_model::fault_events(std::vector<std::string>& ev) {
  for (const auto& [k, v] : in_.faults) {
    auto it = last_faults_.find(k);
    // The whole value is compared, but the event leaves out what follows '@': "stall@60" on fan0
    // gives "fault fan0=stall".
    if (it == last_faults_.end() || it->second != v) ev.push_back("fault " + k + "=" + v.substr(0, v.find('@')));
  }
  for (const auto& [k, v] : last_faults_)
    if (!in_.faults.count(k)) ev.push_back("cleared " + k);
  // Must come after both loops, which compare against the previous step's faults.
  last_faults_ = in_.faults;
}

// Inputs are read once and used throughout the step. boot_cycle goes before physics because it can
// change the miner and reboot state, and the outputs are written last from the finished figures.
std::vector<std::string> machine_model::step(double dt) {
  std::vector<std::string> ev;
  now_ = std::time(nullptr);
  read_inputs();
  fault_events(ev);
  boot_cycle(ev);
  physics(dt, ev);
  write_outputs();
  return ev;
}

// The same physics on a clock given by the caller, without reading inputs, handling reboots or
// writing outputs; it works on the inputs already held.
std::vector<std::string> machine_model::step_physics(double dt, long clock) {
  std::vector<std::string> ev;
  now_ = clock;
  fault_events(ev);
  physics(dt, ev);
  return ev;
}

// Thousandths of a degree with up to 0.03 °C of jitter: 69 °C reads as 68970 to 69030. The slot is
// not checked and must be 0..2.
long machine_model::sensor_reading(int s) { return std::lround((boards_[s].temp + 0.03 * noise()) * 1000.0); }

// 1.0 stands for three boards at 1100 W; cpu_temp then gives 25 + 20 + 6 = 51 °C at 25 °C ambient.
double machine_model::load() const { return (boards_[0].power_w + boards_[1].power_w + boards_[2].power_w) / 3300.0; }

int machine_model::cpu_temp() const { return static_cast<int>(std::lround(ambient_ + 20 + 6 * load())); }

double machine_model::input_w() const {
  double fans = 0;
  // Fan power grows with the cube of the speed: 67 W at 7260 rpm, about 8.4 W at half of that.
  for (double r : rpm_) fans += 67.0 * std::pow(std::clamp(r / 7260.0, 0.0, 1.0), 3);
  return (vout_v_ * iout_ + fans) / k_efficiency;
}

// The first match wins, so a halted machine is "halted" even if a reboot was requested, and "idle"
// means a miner runs but no board hashes.
std::string machine_model::machine_word() const {
  if (in_.halted) return "halted";
  if (in_.rebooting) return "rebooting";
  if (in_.miner.pid <= 0) return "miner-down";
  for (const auto& bm : boards_)
    if (bm.hashing) return "mining";
  return "idle";
}

kv_map machine_model::state() const {
  kv_map st;
  auto num = [](double v, int prec) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", prec, v);
    return std::string(buf);
  };
  long now = std::time(nullptr);
  st["time"] = std::to_string(now);
  st["boot_epoch"] = std::to_string(boot_epoch_);
  st["machine"] = machine_word();
  st["liquid"] = liquid_ ? "1" : "0";
  st["psu"] = psu_;
  // The switch as it was read; a halted machine can show 1 here while vout_v is 0.
  st["psu_enable"] = in_.supply_on ? "1" : "0";
  st["vout_v"] = num(vout_v_, 2);
  st["iout"] = std::to_string(static_cast<long>(iout_));
  st["input_w"] = std::to_string(static_cast<long>(input_w()));
  st["psu_errors"] = std::to_string(psu_errors_);
  st["psu_fan_rpm"] = std::to_string(static_cast<long>(3000 + 0.6 * vout_v_ * iout_));
  st["duty"] = std::to_string(in_.duty);
  st["fan0_rpm"] = std::to_string(static_cast<long>(rpm_[0]));
  st["fan1_rpm"] = std::to_string(static_cast<long>(rpm_[1]));
  st["ambient"] = num(ambient_, 1);
  st["miner_pid"] = std::to_string(in_.miner.pid);
  st["miner_api"] = in_.miner.api ? "1" : "0";
  st["keepalive"] = std::to_string(in_.keepalive);
  st["led_red"] = std::to_string(in_.led_red);
  st["led_green"] = std::to_string(in_.led_green);
  for (int s = 0; s < 3; ++s) {
    const board_model& bm = boards_[s];
    std::string k = "board" + std::to_string(s) + "_";
    st[k + "present"] = bm.plugged ? "1" : "0";
    st[k + "reset"] = bm.reset ? "1" : "0";
    st[k + "temp"] = num(bm.temp, 2);
    st[k + "power"] = std::to_string(static_cast<long>(bm.power_w));
    st[k + "mhs5s"] = num(bm.mhs, 2);
    // The average covers the current mining process. The lower bound of 0.1 s keeps the division
    // valid when it has just started.
    st[k + "mhsav"] = num(in_.miner.pid > 0 ? bm.mhs_total / std::max(miner_up_s_, 0.1) : 0.0, 2);
    st[k + "freq"] = std::to_string(bm.freq);
    st[k + "chips"] = std::to_string(bm.chips);
    st[k + "sensor"] = bm.sensor_fail_left == 0 ? "ok" : "failing";
  }
  return st;
}

}  // namespace velkor::sim

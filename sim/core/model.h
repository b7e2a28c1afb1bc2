// The physical model of the simulated machine, stepped ten times a second
// by `velkor-sim run` (run.cpp):
//  - per board: chip power from frequency, supply voltage and working chips;
//    temperature from that power, the ambient temperature and the airflow of
//    the fans, with the thermal mass of a real board (minutes to settle);
//    hash rate from frequency, chips and temperature, zero while the board
//    is held in reset, unpowered or the mining process is down;
//  - fans following the written duty through the fan curve with a lag of
//    a second or two;
//  - the supply's voltage, current, temperatures and error word.
// It reads what the daemons write (duty, reset lines, supply enable and
// voltage) and writes what they read (model_io.cpp).
#pragma once

#include <string>
#include <vector>

#include "core/files.h"
#include "core/miner.h"
#include "core/tree.h"

namespace velkor::sim {

// The state of a machine that mines normally, as `init` leaves it.
kv_map initial_state(int boards, const std::string& psu, bool liquid);

struct board_model {
  bool plugged = false;     // in its slot (an unplug fault takes it out)
  bool reset = false;       // the reset line reads 0
  bool powered = false;
  bool hashing = false;
  double temp = 25.0;       // °C
  double power_w = 0.0;     // chip power
  double mhs = 0.0;         // hash rate now (MH/s)
  double mhs_total = 0.0;   // MH hashed since the mining process started
  int freq = 0;             // MHz
  int chips = 0;            // working chips
  int sensor_fail_left = 0; // failing reads still to come (-1: for good)
};

struct model_inputs {            // what the daemons and the faults set
  int duty = 0;                  // fan duty percent
  bool reset[3] = {false, false, false};
  bool supply_on = true;
  double supply_v = 14.1;        // what the supply is set to deliver
  bool rebooting = false, halted = false;
  int led_red = -1, led_green = -1;  // the status LEDs as the monitor drives them
  int keepalive = 1;                 // the keepalive switch: 0 means the miner is meant to be off
  miner_info miner;
  kv_map faults;
};

class machine_model {
 public:
  explicit machine_model(const board& b);

  // Reads the inputs, advances the physics by `dt` seconds and writes the
  // outputs. Returns the events of the step ("miner-down", "reset0" ...).
  std::vector<std::string> step(double dt);

  // A failing sensor file was opened (a read that fails): counts down its fault.
  void sensor_opened(int s);

  // In-memory stepping for a model-in-the-loop harness: the caller sets the
  // inputs directly, no file is read or written, and `clock` (seconds)
  // stands for the wall clock. Returns the events as step() does.
  model_inputs& inputs() { return in_; }
  std::vector<std::string> step_physics(double dt, long clock);
  // What board `s`'s sensor reads now: millidegrees with the sensor's jitter.
  long sensor_reading(int s);
  int cpu_temp() const;  // the control board's thermal zone, °C

  const board& tree() const { return b_; }
  const board_model& slot(int s) const { return boards_[s]; }
  const kv_map& config() const { return cfg_; }
  kv_map state() const;  // what /sim/state holds
  double fan_rpm(int f) const { return rpm_[f]; }
  int duty() const { return in_.duty; }
  double ambient() const { return ambient_; }
  double supply_v() const { return vout_v_; }
  double supply_a() const { return iout_; }
  double input_w() const;
  long supply_errors() const { return psu_errors_; }
  bool miner_up() const { return in_.miner.pid > 0; }
  std::string machine_word() const;

 private:
  void read_inputs();                  // model_io.cpp
  void write_outputs();                // model_io.cpp
  void boot_cycle(std::vector<std::string>& ev);
  void fault_events(std::vector<std::string>& ev);
  void physics(double dt, std::vector<std::string>& ev);
  void board_step(int s, double dt, double airflow, std::vector<std::string>& ev);
  double fan_target(int f) const;
  double load() const;                 // chip power of all boards / their nominal power
  void sensor_file(int s);             // model_io.cpp

  board b_;
  kv_map cfg_;
  std::string psu_, platform_;
  int boards_count_ = 0;
  bool liquid_ = false;
  long upfreq_s_ = 30, reboot_s_ = 10;
  std::vector<std::pair<int, int>> curve_;  // duty, rpm
  int speed_factor_ = 30;
  board_model boards_[3];
  model_inputs in_;
  double rpm_[2] = {0, 0};
  double ambient_ = 25.0, vout_v_ = 14.1, iout_ = 0;
  long psu_errors_ = 0;
  long boot_epoch_ = 0, reboot_since_ = 0;
  double miner_up_s_ = 0;  // seconds the model has seen the mining process up
  pid_t last_miner_ = 0;
  bool last_supply_ = true;
  long now_ = 0;  // the clock of the step (wall clock, or the harness's)
  bool last_reset_[3] = {false, false, false};
  kv_map last_faults_;
  attr_writer out_;
  std::string sensor_fault_seen_[3];
  unsigned noise_ = 12345;
  double noise();
};

}  // namespace velkor::sim

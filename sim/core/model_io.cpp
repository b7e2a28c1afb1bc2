// The model's side of the board files: it reads what the daemons write
// (fan duty, reset lines, supply enable and voltage) and writes what they
// read (sensors, fan speeds, supply values, plug lines, memory figures).
// Values the daemons only read are replaced atomically, never half-written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/model.h"
#include "core/nominal.h"
#include "core/tree_configs.h"

namespace velkor::sim {

namespace {

std::string line(long v) { return std::to_string(v) + "\n"; }

bool read_at(const std::string& path, long off, void* buf, size_t len) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::pread(fd, buf, len, off) == static_cast<ssize_t>(len);
  ::close(fd);
  return ok;
}

void write_at(const std::string& path, long off, uint32_t v) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::pwrite(fd, &v, sizeof v, off);  // the register keeps its old value on failure
  ::close(fd);
}

// The duty that the FPGA PWM control word of channel 0 gives.
int fpga_duty(uint32_t reg) {
  if (reg == 0xFFFFFFFFu) return 100;
  uint32_t whole = reg >> 16, low = reg & 0xFFFF;
  if (whole == 0 || low > whole) return 0;
  return static_cast<int>(std::lround(100.0 * (whole - low) / whole));
}

}  // namespace

void machine_model::read_inputs() {
  in_.faults = read_kv(b_.at(k_faults)).value_or(kv_map{});
  if (platform_ == "ZYNQ") {
    uint32_t reg = 0;
    if (read_at(b_.at(k_fpga_block), 0, &reg, sizeof reg)) in_.duty = fpga_duty(reg);
  } else if (auto d = read_text(b_.at(std::string(k_fan_dir) + "/pwm_duty"), 64)) {
    in_.duty = static_cast<int>(std::clamp(to_long(*d, in_.duty), 0L, 100L));
  }
  for (int s = 0; s < 3; ++s) {
    std::string p = b_.at(std::string(k_gpio_dir) + "/gpio" + kv_get(cfg_, "gpio_reset" + std::to_string(s)) + "/value");
    in_.reset[s] = to_long(read_text(p, 64).value_or("1"), 1) == 0;
  }
  if (psu_ == "common") {
    std::string d = std::string(k_psu_dir);
    in_.supply_on = to_long(read_text(b_.at(d + "/enable"), 64).value_or("0")) != 0;
    long set = to_long(read_text(b_.at(d + "/vout_set"), 64).value_or("0"));
    in_.supply_v = set > 0 ? static_cast<double>(set) / 100.0 : 0.0;
  } else if (psu_ == "eeprom") {
    unsigned char code = 255;
    (void)read_at(b_.at(k_eeprom_psu), 0, &code, 1);  // unreadable: reads as off
    in_.supply_on = code != 255;
    in_.supply_v = 16.0 - 0.025 * code;  // code 0 is the highest voltage
  } else {
    in_.supply_on = true;  // no supply the software can reach: always on
    in_.supply_v = nominal::vout / 100.0;
  }
  auto led = [&](const char* key) {
    std::string p = b_.at(std::string(k_gpio_dir) + "/gpio" + kv_get(cfg_, key) + "/value");
    return static_cast<int>(to_long(read_text(p, 64).value_or("-1"), -1));
  };
  in_.led_red = led("gpio_led_red");
  in_.led_green = led("gpio_led_green");
  in_.keepalive = static_cast<int>(to_long(read_text(b_.at(k_keepalive), 64).value_or("1"), 1));
  in_.rebooting = exists(b_.at(k_rebooting));
  in_.halted = exists(b_.at(k_halted));
  in_.miner = miner_status(b_);
}

// A board's sensor: a file of millidegrees; a directory while it fails (opening
// it works, reading it fails, as a sensor that stops answering); gone when
// the board is unplugged.
void machine_model::sensor_file(int s) {
  board_model& bm = boards_[s];
  std::string key = "sensor" + std::to_string(s);
  std::string fault = kv_get(in_.faults, key);
  if (fault != sensor_fault_seen_[s]) {  // a new injection (or its end) re-arms the count
    sensor_fault_seen_[s] = fault;
    bm.sensor_fail_left = fault.empty() ? 0 : fault.starts_with("forever") ? -1 : static_cast<int>(to_long(fault, 1));
  }
  std::string p = b_.at("/sys/class/hwmon/hwmon" + std::to_string(s) + "/temp1_input");
  bool failing = bm.sensor_fail_left != 0;
  if (!bm.plugged || failing) {
    out_.forget(p);
    if (!is_dir(p)) (void)::unlink(p.c_str());
    if (!bm.plugged) (void)::rmdir(p.c_str());
    else if (!is_dir(p)) (void)::mkdir(p.c_str(), 0755);
    return;
  }
  if (is_dir(p)) (void)::rmdir(p.c_str());
  if (!is_dir(b_.at("/sys/class/hwmon/hwmon" + std::to_string(s)))) (void)make_dirs(b_.at("/sys/class/hwmon/hwmon" + std::to_string(s)));
  (void)out_.put(p, line(sensor_reading(s)));
}

void machine_model::write_outputs() {
  for (int s = 0; s < 3; ++s) {
    sensor_file(s);
    bool plugged = boards_[s].plugged;
    (void)out_.put(b_.at(std::string(k_gpio_dir) + "/gpio" + kv_get(cfg_, "gpio_plug" + std::to_string(s)) + "/value"),
                   plugged ? "0\n" : "1\n");
  }
  (void)out_.put(b_.at("/sys/class/hwmon/hwmon3/temp1_input"), line(std::lround(ambient_ * 1000.0)));
  const double load = this->load();
  (void)out_.put(b_.at("/sys/class/thermal/thermal_zone0/temp"), line(cpu_temp()));
  for (int f = 0; f < 2; ++f) {
    long raw = std::lround(rpm_[f]) / speed_factor_;
    if (platform_ == "ZYNQ") write_at(b_.at(k_fpga_block), f * k_fpga_channel + 8, static_cast<uint32_t>(raw));
    else (void)out_.put(b_.at(std::string(k_fan_dir) + "/fan" + std::to_string(f) + "speed"), line(raw));
  }
  if (psu_ == "common") {
    std::string d = std::string(k_psu_dir) + "/";
    (void)out_.put(b_.at(d + "vout"), line(std::lround(vout_v_ * 100.0)));
    (void)out_.put(b_.at(d + "iout"), line(std::lround(iout_)));
    (void)out_.put(b_.at(d + "errors"), line(psu_errors_));
    (void)out_.put(b_.at(d + "temp0"), line(std::lround(ambient_ + 10 + 18 * load)));
    (void)out_.put(b_.at(d + "temp1"), line(std::lround(ambient_ + 14 + 20 * load)));
    (void)out_.put(b_.at(d + "temp2"), line(std::lround(ambient_ + 8 + 12 * load)));
    (void)out_.put(b_.at(d + "fan_speed0"), line(std::lround(3000 + 2600 * load)));
  }
  (void)out_.put(b_.at("/proc/meminfo"), meminfo_text(kv_long(in_.faults, "mem_available", nominal::mem_available_kb)));
  std::string pstore = b_.at("/sys/fs/pstore/console-ramoops-0");
  if (kv_long(in_.faults, "pstore") == 1)
    (void)out_.put(pstore, "[  123.456789] Unable to handle kernel paging request at virtual address 00000008\n"
                           "[  123.456800] [<c0123456>] (__kernel_oops) from [<c0234567>] (miner_ioctl)\n");
  else if (exists(pstore)) {
    (void)::unlink(pstore.c_str());
    out_.forget(pstore);
  }
  (void)replace_text(b_.at(k_state), format_kv(state()));
}

}  // namespace velkor::sim

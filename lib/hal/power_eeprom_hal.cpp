// The EEPROM power backend: a supply whose control registers appear as a
// small I2C EEPROM (address 0x28 on bus 1 or 2). Offset 0 holds the output
// voltage code (0 is the highest voltage, 255 switches the output off),
// offsets 4..6 the big-endian version. Switching on ramps the voltage up in
// steps of at most 40 codes, 300 ms apart.
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "root/io.h"
#include "velkor.h"

namespace {

constexpr const char* k_devices[] = {"/sys/bus/i2c/devices/1-0028/eeprom", "/sys/bus/i2c/devices/2-0028/eeprom"};
constexpr int k_window = 7;
constexpr int k_code_off = 255;
constexpr int k_ramp_step = 40;
constexpr useconds_t k_ramp_pause_us = 300 * 1000;
constexpr int k_write_tries = 4;

struct label_row {
  int version;
  const char* label;
};
constexpr label_row k_labels[] = {{4, "UNIT1"}, {0x105, "UNIT2"}, {0x106, "UNIT3"}, {0x107, "UNIT5"}, {0x108, "UNIT5V2"}};

const char* s_device = nullptr;
int s_power_enable = 0;
int s_power_vol = 0;  // target code: 0, the highest voltage, until set

// Reads the register window; the count read, or -1.
int read_window(uint8_t (&buf)[k_window]) {
  std::memset(buf, 0, sizeof buf);
  if (!s_device) return -1;
  return file_read(s_device, reinterpret_cast<char*>(buf), k_window);
}

int read_code() {
  uint8_t buf[k_window];
  return read_window(buf) < 0 ? -1 : buf[0];
}

// Writes the code's low byte at offset 0 until it reads back, 4 writes at most.
int write_code(int code) {
  const char byte = static_cast<char>(code & 0xFF);
  for (int i = 0; i < k_write_tries; ++i) {
    (void)file_write(s_device, &byte, 1);
    if (read_code() == code) return 1;
  }
  return 0;
}

int eeprom_probe() {
  for (const char* d : k_devices)
    if (file_exist(d)) {
      s_device = d;
      return 0;
    }
  return -1;
}

int get_version() {
  uint8_t buf[k_window];
  const int n = read_window(buf);
  if (n != k_window) return n;
  return (buf[4] << 16) | (buf[5] << 8) | buf[6];
}

int get_name(char* name) {
  const int version = get_version();
  for (const auto& row : k_labels)
    if (row.version == version) {
      std::strcpy(name, row.label);
      return 0;
    }
  std::strcpy(name, "Unkown");
  return -1;
}

int set_vout_set(int voltage) {
  s_power_vol = voltage;
  return write_code(voltage);
}

int set_enable(int enable) {
  s_power_enable = enable;
  if (enable == 0) {
    _log(LOG_NOTICE, "Power disable: set voltage %d", k_code_off);
    return write_code(k_code_off);
  }
  int current = read_code();
  if (current < 0) return -1;
  while (current != s_power_vol) {
    const int next = current - s_power_vol > k_ramp_step ? current - k_ramp_step : s_power_vol;
    (void)write_code(next);
    _log(LOG_NOTICE, "Power enable: set voltage %d", next);
    usleep(k_ramp_pause_us);
    current = next;
  }
  return 0;
}

}  // namespace

extern "C" {
power_hal g_power_eeprom_hal = {
    "", "", "", 0, nullptr, -2,
    nullptr,       // set_buffered
    eeprom_probe,
    nullptr,       // set_upgrade
    get_version,
    get_name,
    nullptr,       // get_iout
    read_code,     // get_vout
    read_code,     // get_vout_set
    set_vout_set,
    set_enable,
    [] { return s_power_enable; },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
}

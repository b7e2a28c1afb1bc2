// The FPGA PWM fan driver of the ZYNQ board: a register block mapped from
// /dev/mem at 0x83C00000, one channel per fan 0x1000 bytes apart, each with a
// PWM control word, a set-up word and a speed register. Under the root
// mapping the block is a plain file of the block's size, mapped from offset 0.
// Nothing is written while the block is not mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "root/root.h"
#include "velkor.h"

extern "C" {
volatile uint32_t* g_fpga_fan_speed_pwm_base_addr = nullptr;
}

namespace {
constexpr off_t k_phys_base = 0x83C00000;
constexpr size_t k_block_size = 0x3000;
constexpr size_t k_channel_words = 0x1000 / 4;
constexpr uint32_t k_setup_word = 0x096003E8;
constexpr uint32_t k_always_on = 0xFFFFFFFF;
constexpr uint32_t k_period = 960;  // 24 MHz / 960 = 25 kHz
constexpr int k_clock_hz = 24000000;
enum reg { PWM_CONTROL = 0, SETUP = 1, SPEED = 2 };

volatile uint32_t* reg_ptr(int channel, reg r) {
  if (!g_fpga_fan_speed_pwm_base_addr || channel < 0 || channel > 2) return nullptr;
  return g_fpga_fan_speed_pwm_base_addr + channel * k_channel_words + r;
}

void write_reg(int channel, reg r, uint32_t v) {
  if (volatile uint32_t* p = reg_ptr(channel, r)) *p = v;
}

void map_block() {
  const std::string dev = velkor::root_path("/dev/mem");
  int fd = open(dev.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    std::printf("%s, open /dev/mem fail\r\n", "fpga_fan_speed_pwm_mem_init");
    return;
  }
  std::printf("%s, open /dev/mem successfully\r\n", "fpga_fan_speed_pwm_mem_init");
  // The simulated block is a plain file mapped from its start.
  const off_t offset = velkor::root_is_set() ? 0 : k_phys_base;
  void* p = mmap(nullptr, k_block_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  close(fd);  // the mapping stays valid
  if (p != MAP_FAILED) g_fpga_fan_speed_pwm_base_addr = static_cast<volatile uint32_t*>(p);
}
}  // namespace

extern "C" {

int fpga_fan_hal_init(void) noexcept {
  map_block();
  for (int ch = 0; ch < 2; ++ch) {
    write_reg(ch, SETUP, k_setup_word);
    write_reg(ch, PWM_CONTROL, k_always_on);  // full speed until told otherwise
  }
  return 0;
}

int fpga_fan_hal_set_speed_percent(int percent) noexcept {
  const int x = static_cast<int>(static_cast<long long>(percent) * k_period / 100);
  uint32_t word;
  if (static_cast<uint32_t>(x) >= k_period) {
    word = k_always_on;  // also every negative percent
  } else {
    const uint32_t low = k_period - static_cast<uint32_t>(x);
    word = low == k_period ? 0 : (k_period << 16) | low;
  }
  write_reg(0, PWM_CONTROL, word);  // channel 1 keeps what init wrote
  return 0;
}

int fpga_fan_hal_get_speed(int fan_id) noexcept {
  volatile uint32_t* p = reg_ptr(fan_id, SPEED);
  return p ? static_cast<int>(*p) : -1;
}

int fpga_set_pwm_freq_duty(int channel, int freq, int duty) noexcept {
  if (freq <= 0) return -1;
  const int whole = k_clock_hz / freq;
  const unsigned low = static_cast<unsigned>(whole) * static_cast<unsigned>(duty) / 100u;
  const uint32_t value = low | (static_cast<uint32_t>(whole) << 16);
  write_reg(channel, PWM_CONTROL, value);
  std::printf("freq:%d, duty:%d, cycle_whole:%d, cycle_low:%d, readval:0x%x\r\n", freq, duty, whole,
              static_cast<int>(low), value);
  return 0;
}

}  // extern "C"

extern "C" {
hal_fan_ops g_hal_fpga_fan_ops = {fpga_fan_hal_set_speed_percent, fpga_fan_hal_get_speed, nullptr,
                                  fpga_fan_hal_init};
}

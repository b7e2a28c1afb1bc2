// Sysfs GPIO lines: export, direction, value. Each operation formats its path
// and does one open-write-close or open-read-close through the file helpers,
// which log failures. The odd double slashes are the paths the board's other
// programs use too; the kernel ignores them. No state, no lock.
#include <cstdio>
#include <cstring>

#include "velkor.h"

namespace {

constexpr const char* k_gpio_dir = "/sys/class/gpio/";
constexpr size_t k_path_size = 4096;

struct path_buf {
  char text[k_path_size];
};

path_buf direction_path(int gpio) {
  path_buf p;
  std::snprintf(p.text, sizeof p.text, "/sys/class/gpio//gpio%d/direction", gpio);
  return p;
}

path_buf value_path(int gpio) {
  path_buf p;
  std::snprintf(p.text, sizeof p.text, "/sys/class/gpio/gpio%d/value", gpio);
  return p;
}

bool is_gpio_exported(int gpio) {
  path_buf p;
  std::snprintf(p.text, sizeof p.text, "%s/gpio%d", k_gpio_dir, gpio);
  return dir_exist(p.text) == 1;
}

}  // namespace

extern "C" int gpio_export(int gpio) noexcept {
  if (is_gpio_exported(gpio)) return 0;
  return file_write_long("/sys/class/gpio//export", gpio);
}

extern "C" int gpio_unexport(int gpio) noexcept {
  if (!is_gpio_exported(gpio)) return 0;
  return file_write_long("/sys/class/gpio//unexport", gpio);
}

extern "C" int gpio_set_dir(int gpio, const char* dir) noexcept {
  if (!dir) return -1;
  // The terminating NUL goes out too; the kernel's parser stops at it.
  return file_write_str(direction_path(gpio).text, dir,
                        static_cast<int>(std::strlen(dir) + 1));
}

extern "C" int gpio_set_value(int gpio, int value) noexcept {
  return file_write_long(value_path(gpio).text, value);
}

extern "C" int gpio_get_value(int gpio) noexcept {
  return file_read_positive_long(value_path(gpio).text);
}

// The GPIO export interface; see gpio.h.
#include "core/gpio.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velkor::sim {

namespace {

// Takes the numbers written to a control file and empties it. Read-only
// open and truncate(): neither raises the close-after-write event that made
// the model look here, so the model never wakes itself up.
std::vector<long> take_numbers(const std::string& path) {
  std::vector<long> out;
  std::string text = read_text(path, 4096).value_or("");
  if (!text.empty()) (void)::truncate(path.c_str(), 0);  // an empty file again, as sysfs shows it
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\n \t", pos);
    std::string word = text.substr(pos, end == std::string::npos ? end : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    char* stop = nullptr;
    long v = std::strtol(word.c_str(), &stop, 10);
    if (!word.empty() && *stop == '\0' && v >= 0 && v < 4096) out.push_back(v);
  }
  return out;
}

}  // namespace

int gpio_sync(const board& b) {
  std::string dir = b.at(k_gpio_dir);
  int done = 0;
  for (long n : take_numbers(dir + "/export")) {
    std::string line = dir + "/gpio" + std::to_string(n);
    if (is_dir(line)) continue;  // exporting twice changes nothing
    if (make_dirs(line) && write_text(line + "/direction", "in\n") && write_text(line + "/value", "0\n")) ++done;
  }
  for (long n : take_numbers(dir + "/unexport")) {
    std::error_code ec;
    if (std::filesystem::remove_all(dir + "/gpio" + std::to_string(n), ec) > 0) ++done;
  }
  return done;
}

}  // namespace velkor::sim

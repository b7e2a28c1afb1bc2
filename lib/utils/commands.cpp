// Fixed shell command lines and their first output line, the firmware
// version of the release file, and the single-instance guard of the daemons.
// Commands start through the I/O table (popen), so tests can make them fail.
// No state, no lock.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "root/io.h"
#include "utils/text.h"
#include "velkor.h"

using namespace velkor;

namespace {

constexpr const char* k_release_file = "/etc/ostrel_release";
constexpr int k_instance_checks = 5;

// The value of the first line naming FIRMWARE_VERSION, as the pipeline
// "grep FIRMWARE_VERSION | awk -F '=' '{print $2}'" prints it: the text
// between the first and the second '=' (empty without one), and a newline.
std::optional<std::string> firmware_line(std::string_view text) {
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.find("FIRMWARE_VERSION") == std::string_view::npos) continue;
    size_t eq = line.find('=');
    std::string value;
    if (eq != std::string_view::npos) {
      std::string_view rest = line.substr(eq + 1);
      value.assign(rest.substr(0, rest.find('=')));
    }
    return value + '\n';
  }
  return std::nullopt;
}

}  // namespace

extern "C" int get_command_result_str(const char* cmd, char* result, int max_len) noexcept {
  if (!cmd || !result || max_len < 1) return -1;
  // "e": the pipe is not inherited by commands other threads start meanwhile.
  io::unique_pipe p(io::get().popen(cmd, "re"));
  if (!p) {
    _log(LOG_ERR, "Failed to execute command: %s", cmd);
    return -1;
  }
  if (!std::fgets(result, max_len, p.get())) return -1;  // the pipe closes itself
  (void)p.close();  // waits for the command; its status is not the caller's concern
  return 0;
}

extern "C" int get_command_result_long(const char* cmd) noexcept {
  char buf[1024] = {};
  if (get_command_result_str(cmd, buf, sizeof buf) < 0) return -1;
  return auto_number(buf);
}

extern "C" int get_firmware_version(char* version, int max_len) noexcept {
  if (!version || max_len < 1) return -1;
  try {
    std::optional<std::string> text = io::read_file(k_release_file, 1 << 16);
    if (!text) return -1;
    std::optional<std::string> line = firmware_line(*text);
    if (!line) return -1;
    std::snprintf(version, static_cast<size_t>(max_len), "%s", line->c_str());
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" void ensure_only_one_process(const char* process_name) noexcept {
  if (!process_name) return;
  for (int check = 1; check <= k_instance_checks; ++check) {
    char cmd[64] = {};
    std::snprintf(cmd, sizeof cmd, "pidof %s| wc -w", process_name);
    // The count includes this process itself.
    if (get_command_result_long(cmd) < 2) return;
    if (check < k_instance_checks) ::sleep(1);
  }
  _log(LOG_ERR, "%s already started, exit this process.", process_name);
  std::exit(1);
}

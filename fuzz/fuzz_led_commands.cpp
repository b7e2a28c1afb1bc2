// The LED command file /tmp/led_command_mode: every line through the line
// parser, then command-mode ticks of the led thread over the same file
// with stub lines, so the patterns it stores are driven too.
#include <string>

#include "fuzz_support.h"
#include "leds.h"

using namespace velkor;

namespace {
std::string g_file;
void set_line(int, int) {}
std::optional<std::string> read_commands() { return g_file; }
uint8_t flags() { return 0; }
int count_errors() { return 0; }
void sleep_ms(int) {}
constexpr vigil::led_ops OPS = {set_line, read_commands, flags, count_errors, sleep_ms};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_file.assign(fuzz::as_text(data, size));
  vigil::led_state st;
  std::string_view text = g_file;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    vigil::apply_command_line(st, text.substr(at, end - at));
    at = end + 1;
  }
  vigil::led_state ticked;
  for (int i = 0; i < 50; ++i) vigil::led_tick(ticked, true, vigil::k_command_tick_ms, OPS);
  vigil::led_tick(ticked, false, vigil::k_auto_tick_ms, OPS);
  return 0;
}

// Helpers of the command handlers; see cmd_util.h.
#include "remote/cmd_util.h"

#include "remote/commands.h"
#include "remote/config_text.h"
#include "root/io.h"
#include "root/root.h"

namespace velkor::farlinkd {

std::string request_text(const uint8_t* frame) { return std::string(until_nul(command_text(frame))); }

int answer(uint8_t* frame, uint16_t status) {
  set_reply(frame, status);
  return 1;
}

void start_program(std::vector<std::string> argv) {
  if (argv.empty()) return;
  if (argv[0].starts_with('/')) argv[0] = root_path(argv[0]);
  (void)io::exec({.argv = std::move(argv), .wait = false});  // not waited for, status not used
}

}  // namespace velkor::farlinkd

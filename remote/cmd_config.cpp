// Configuration commands: static network (3), power mode (5), coin type
// (6), web pool switch (12), switches (13: LED, factory mode, SSH) and
// permission levels (14). Pools (2) are in cmd_pools.cpp, the password
// change (4) in cmd_password.cpp.
//
// Outside input never reaches a shell: it goes to programs as separate
// arguments, to files directly (the network file only after every value
// proved to be an IPv4 address), or to the UCI layer as a value or as the
// argument of a plain "%s_perm" format. Each command runs in its
// connection's thread; the programs it starts are not waited for.
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "remote/access.h"
#include "remote/cmd_util.h"
#include "remote/commands.h"
#include "remote/config_text.h"
#include "remote/frame.h"
#include "root/io.h"
#include "root/root.h"
#include "velkor.h"

namespace velkor::farlinkd {

using namespace velkor::farlink;

namespace {
constexpr const char* NETWORK_FILE = "/etc/config/network";
constexpr const char* NETWORK_COPY = "/tmp/network.config";
constexpr const char* FACTORY_MARKER = "/tmp/factory_mode";
constexpr const char* SSH_SERVICE = "/etc/init.d/dropbear";
constexpr size_t SWITCH_VALUE_MAX = 127;
constexpr size_t PERMISSION_ITEMS = 6, PERMISSION_ITEM_MAX = 31;

uint16_t switch_led(const std::string& value) {
  if (value.find("auto") != std::string::npos) {
    start_program({"led-ctl", "auto"});
  } else if (size_t bar = value.find('|'); bar != std::string::npos) {
    start_program({"led-ctl", value.substr(0, bar)});
    start_program({"led-ctl", value.substr(bar + 1)});
  } else {
    start_program({"led-ctl", value});
  }
  return STATUS_DONE;
}

uint16_t switch_factory(const std::string&) {
  // "touch": create when missing, else only the times change.
  io::unique_fd fd = io::open(FACTORY_MARKER, O_WRONLY | O_CREAT, 0644);
  if (fd) (void)::futimens(fd.get(), nullptr);  // a marker that exists already is enough
  return STATUS_DONE;
}

uint16_t switch_ssh(const std::string& value) {
  long on = leading_number(value);
  if (on == 1) {
    (void)io::write_file(SSHD_MARKER, "", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    start_program({SSH_SERVICE, "start"});
  } else if (on == 0) {
    (void)::unlink(root_path(SSHD_MARKER).c_str());  // a missing marker is fine
    start_program({SSH_SERVICE, "stop"});
  } else {
    return STATUS_BAD_ARGUMENT;
  }
  return STATUS_DONE;
}

struct switch_row {
  long selector;
  uint16_t (*act)(const std::string& value);
};
constexpr switch_row SWITCHES[] = {{0, switch_ssh}, {1, switch_led}, {2, switch_factory}};
}  // namespace

int cmd_set_network(int, uint8_t* frame) {
  auto values = parse_network(request_text(frame));
  if (!values) return answer(frame, STATUS_BAD_ARGUMENT);
  const std::string text = network_config(*values);
  (void)io::write_file(NETWORK_COPY, text);  // the copy the firmware keeps in /tmp
  // "chmod 644" and the copy, as one replacement that a power cut cannot tear.
  (void)::chmod(root_path(NETWORK_FILE).c_str(), 0644);
  (void)io::write_file_atomic(NETWORK_FILE, text, 0644);
  return answer(frame, STATUS_DONE);
}

int cmd_set_power_mode(int, uint8_t* frame) {
  const int mode = request_text(frame) == "1" ? 1 : 0;
  start_program({"/usr/bin/power-mode-ctl", std::to_string(mode)});
  return answer(frame, STATUS_DONE);
}

int cmd_set_coin(int, uint8_t* frame) {
  start_program({"/usr/bin/coin-select", request_text(frame)});
  return answer(frame, STATUS_DONE);
}

int cmd_set_web_pool(int, uint8_t* frame) {
  long on = leading_number(request_text(frame));
  if (on != 0 && on != 1) return answer(frame, STATUS_BAD_ARGUMENT);
  (void)uci_set_option_long(MINER_SETTING_FILE, "web", "pools_switch", on);  // a failed write is not reported
  return answer(frame, STATUS_DONE);
}

int cmd_set_switch(int, uint8_t* frame) {
  const std::string text = request_text(frame);
  auto fields = split_runs(text, '=');
  if (fields.empty()) return answer(frame, STATUS_BAD_SELECTOR);
  if (fields.size() < 2 || fields[1].size() > SWITCH_VALUE_MAX)
    return answer(frame, STATUS_BAD_ARGUMENT);
  const long selector = leading_number(fields[0]);
  for (const auto& row : SWITCHES)
    if (row.selector == selector) return answer(frame, row.act(std::string(fields[1])));
  return answer(frame, STATUS_BAD_SELECTOR);
}

int cmd_set_permissions(int, uint8_t* frame) {
  const std::string text = request_text(frame);
  auto items = split_runs(text, ',');
  if (items.size() > PERMISSION_ITEMS) items.resize(PERMISSION_ITEMS);
  for (auto item : items)
    if (item.size() > PERMISSION_ITEM_MAX) return answer(frame, STATUS_BAD_ARGUMENT);
  for (auto item : items) {
    auto parts = split_runs(item, '=');
    if (parts.size() < 2) return answer(frame, STATUS_BAD_ARGUMENT);  // earlier items stay written
    const std::string account(parts[0]);
    // The account key is a value of the format; the UCI layer refuses a
    // name that is not a plain option name, and that write is not reported.
    (void)uci_set_option_long(PERMISSIONS_FILE, PERMISSIONS_SECTION, "%s_perm",
                              leading_number(parts[1]), account.c_str());
  }
  return answer(frame, STATUS_DONE);
}

}  // namespace velkor::farlinkd

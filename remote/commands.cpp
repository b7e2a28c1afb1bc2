// The command table (one row per code, all twenty), the handler helpers and
// command 0, the API version, which belongs to the server itself.
#include "remote/commands.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "remote/frame.h"

namespace velkor::farlinkd {

using namespace velkor::farlink;

namespace {
// Maps request codes to handlers and gives the handlers shared steps for reading a request and
// answering it. The server looks a code up with find_command and calls that row's handler, which
// works on a single frame buffer: command_text views the request in it, set_reply overwrites it
// and send_frame transmits it.
constexpr command_entry COMMANDS[COMMAND_COUNT] = {
    {0, "api-version", cmd_api_version},
    {1, "device-info", cmd_device_info},
    {2, "set-pools", cmd_set_pools},
    {3, "set-network", cmd_set_network},
    {4, "change-password", cmd_change_password},
    {5, "set-power-mode", cmd_set_power_mode},
    {6, "set-coin", cmd_set_coin},
    {7, "upgrade", cmd_upgrade},
    {8, "reboot", cmd_reboot},
    {9, "power-off", cmd_power_off},
    {10, "restore-factory", cmd_restore_factory},
    {11, "restore-dhcp", cmd_restore_dhcp},
    {12, "set-web-pool", cmd_set_web_pool},
    {13, "set-switch", cmd_set_switch},
    {14, "set-permissions", cmd_set_permissions},
    {15, "factory-mode", cmd_factory_mode},
    {16, "read-chip-ids", cmd_read_chip_ids},
    {17, "test-boards", cmd_test_boards},
    {18, "factory-result", cmd_factory_result},
    {19, "device-status", cmd_device_status},
};
}  // namespace

const command_entry* find_command(uint32_t code) {
  for (const auto& row : COMMANDS)
    if (row.code == code) return &row;
  return nullptr;
}

std::string_view command_text(const uint8_t* frame) {
  header h = read_header(frame);
  // Both header lengths are clamped. With A = 4090 the start is 4106 and at most 6 bytes of text
  // remain; since start cannot pass FRAME_MAX, the subtraction below cannot wrap.
  size_t start = std::min<size_t>(HEADER_LEN + h.word8, FRAME_MAX);
  size_t len = std::min<size_t>(h.word10, FRAME_MAX - start);
  return {reinterpret_cast<const char*>(frame) + start, len};
}

void set_reply(uint8_t* frame, uint16_t status, std::string_view data) {
  size_t len = std::min(data.size(), DATA_MAX);
  // Offsets 8 and 10 held the request's A and B, so command_text must be called before this.
  put_u16(frame + 8, status);
  put_u16(frame + 10, static_cast<uint16_t>(len));
  if (len) std::memmove(frame + HEADER_LEN, data.data(), len);  // data may lie in the frame
}

bool send_frame(int sock, const uint8_t* frame) {
  size_t len = HEADER_LEN + std::min<size_t>(get_u16(frame + 10), DATA_MAX);
  size_t sent = 0;
  while (sent < len) {
    ssize_t n = ::send(sock, frame + sent, len - sent, MSG_NOSIGNAL);
    // A signal before any byte went out is no failure; the same range is sent again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

int not_provided(uint8_t* frame) {
  set_reply(frame, STATUS_FAILED);
  return 1;
}

int cmd_api_version(int, uint8_t* frame) {
  uint8_t version[4];
  // Goes out little-endian, so 6 becomes the bytes 06 00 00 00.
  put_u32(version, API_VERSION);
  set_reply(frame, STATUS_DONE, {reinterpret_cast<const char*>(version), sizeof version});
  return 1;
}

}  // namespace velkor::farlinkd

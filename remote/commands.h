// The command table of farlinkd and the interface of its command handlers.
//
// A handler gets the connection's socket and the 4112-byte frame buffer
// holding the decrypted request. It reads its command text (command_text),
// writes status, data length and reply data into the same buffer
// (set_reply) and returns 1 when the server shall send that reply; any other
// value means it has answered by itself (send_frame) and the server only
// closes the connection. Handlers run in their connection's thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace velkor::farlinkd {

using command_handler = int (*)(int sock, uint8_t* frame);

struct command_entry {
  uint32_t code;
  const char* name;
  command_handler handler;
};

// The row of `code`, or nullptr for a code outside 0..19.
const command_entry* find_command(uint32_t code);

// The command text of the request in `frame`: B bytes at 16 + A, cut to
// what the buffer holds. It lives in the frame buffer, so copy it before
// writing reply data.
std::string_view command_text(const uint8_t* frame);

// Writes status, data length and `data` (cut to 4096 bytes) from offset 16.
void set_reply(uint8_t* frame, uint16_t status, std::string_view data = {});

// Sends the first 16 + data length bytes of `frame` (never raises SIGPIPE);
// false when the peer is gone.
bool send_frame(int sock, const uint8_t* frame);

// Work of the command groups that has to happen at start-up (the power
// supply probe of the maintenance group); called once before the first
// connection.
void maint_startup();

// Handlers, one per code, defined by their group's file.
int cmd_api_version(int sock, uint8_t* frame);       // 0
int cmd_device_info(int sock, uint8_t* frame);       // 1
int cmd_set_pools(int sock, uint8_t* frame);         // 2
int cmd_set_network(int sock, uint8_t* frame);       // 3
int cmd_change_password(int sock, uint8_t* frame);   // 4
int cmd_set_power_mode(int sock, uint8_t* frame);    // 5
int cmd_set_coin(int sock, uint8_t* frame);          // 6
int cmd_upgrade(int sock, uint8_t* frame);           // 7
int cmd_reboot(int sock, uint8_t* frame);            // 8
int cmd_power_off(int sock, uint8_t* frame);         // 9
int cmd_restore_factory(int sock, uint8_t* frame);   // 10
int cmd_restore_dhcp(int sock, uint8_t* frame);      // 11
int cmd_set_web_pool(int sock, uint8_t* frame);      // 12
int cmd_set_switch(int sock, uint8_t* frame);        // 13
int cmd_set_permissions(int sock, uint8_t* frame);   // 14
int cmd_factory_mode(int sock, uint8_t* frame);      // 15
int cmd_read_chip_ids(int sock, uint8_t* frame);     // 16
int cmd_test_boards(int sock, uint8_t* frame);       // 17
int cmd_factory_result(int sock, uint8_t* frame);    // 18
int cmd_device_status(int sock, uint8_t* frame);     // 19

// The answer of a command whose operation this build does not provide:
// status 1 (the operation failed), no data.
int not_provided(uint8_t* frame);

}  // namespace velkor::farlinkd

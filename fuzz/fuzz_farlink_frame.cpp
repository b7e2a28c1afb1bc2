// The request path of farlinkd from the first receive to dispatch, with the
// build's fixed key: the fuzzer writes the plain frame, the harness
// encrypts it, sends it over a socket pair (then ends the stream), runs the
// connection procedure and checks the reply's shape. The command handlers
// are stubs that record the dispatch, so every check before them is reached
// and nothing behind them runs.
//
// Input: one flag byte, then the plain frame (header and payload).
//   bit 0  fix the header's CRC over A + B payload bytes (reach past it)
//   bit 1  send the bytes as they are, unencrypted (garbage after decryption)
//   bit 2  end the stream after a length given by the second byte (a short frame)
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "remote/access.h"
#include "remote/commands.h"
#include "remote/connection.h"
#include "remote/frame.h"
#include "velkor.h"

using namespace velkor;
using namespace velkor::farlink;

namespace {
farlinkd::server_context g_ctx;

int dispatched(int, uint8_t* frame) {
  std::string_view text = farlinkd::command_text(frame);
  fuzz::check(text.data() >= reinterpret_cast<char*>(frame) &&
                  text.data() + text.size() <= reinterpret_cast<char*>(frame) + FRAME_MAX,
              "the command text lies in the frame buffer");
  std::string copy(text);
  farlinkd::set_reply(frame, STATUS_DONE, copy);
  return 1;
}

std::vector<uint8_t> wire_bytes(uint8_t flags, std::vector<uint8_t> plain) {
  plain.resize(std::max<size_t>(HEADER_LEN, (plain.size() + 15) / 16 * 16), 0);
  if (flags & 1) {
    header h = read_header(plain.data());
    size_t n = size_t{h.word8} + h.word10;
    std::vector<uint8_t> payload(n, 0);
    size_t have = std::min(n, plain.size() - HEADER_LEN);
    if (have) std::memcpy(payload.data(), plain.data() + HEADER_LEN, have);
    h.crc = payload_crc(payload.data(), n);
    write_header(plain.data(), h);
  }
  if (flags & 2) return plain;
  std::vector<uint8_t> out(plain.size());
  aes_cipher(static_cast<uint32_t>(plain.size()), plain.data(), out.data(), g_ctx.key);
  return out;
}

void check_reply(int fd) {
  std::vector<uint8_t> got;
  uint8_t buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.insert(got.end(), buf, buf + n);
  if (got.empty()) return;  // dropped without a reply
  fuzz::check(got.size() >= HEADER_LEN, "a reply has its header");
  fuzz::check(got.size() == HEADER_LEN + get_u16(got.data() + 10), "a reply is header and data");
}
}  // namespace

// The stub handlers of codes 1..19 (0 is the server's own).
namespace velkor::farlinkd {
#define STUB(name) \
  int name(int sock, uint8_t* frame) { return dispatched(sock, frame); }
STUB(cmd_device_info) STUB(cmd_set_pools) STUB(cmd_set_network) STUB(cmd_change_password)
STUB(cmd_set_power_mode) STUB(cmd_set_coin) STUB(cmd_upgrade) STUB(cmd_reboot)
STUB(cmd_power_off) STUB(cmd_restore_factory) STUB(cmd_restore_dhcp) STUB(cmd_set_web_pool)
STUB(cmd_set_switch) STUB(cmd_set_permissions) STUB(cmd_factory_mode) STUB(cmd_read_chip_ids)
STUB(cmd_test_boards) STUB(cmd_factory_result) STUB(cmd_device_status)
#undef STUB
}  // namespace velkor::farlinkd

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::board_root();
  // Any fixed key does: the harness encrypts what the daemon decrypts.
  std::array<uint8_t, KEY_LEN> key{};
  for (size_t i = 0; i < KEY_LEN; ++i) key[i] = static_cast<uint8_t>(0x11 * i + 7);
  make_crc_table();
  g_ctx.key = expand_key(key);
  g_ctx.iface = "lo";  // the target address is then 127.0.0.1
  g_ctx.frame_deadline = std::chrono::milliseconds(2000);
  fuzz::put_file("/etc/config/permissions",
                 "\nconfig permissions 'default'\n\toption super_perm '255'\n\toption super_pwd '" +
                     farlinkd::password_digest("superpw") + "'\n\toption low_perm '0'\n" +
                     "\toption low_pwd '" + farlinkd::password_digest("lowpw") + "'\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > FRAME_MAX + 64) return -1;  // keep the corpus to frames
  std::vector<uint8_t> bytes = wire_bytes(data[0], {data + 2, data + size});
  if (data[0] & 4) bytes.resize(std::min<size_t>(bytes.size(), data[1] * 17u));
  int sv[2];
  fuzz::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
  int sndbuf = 1 << 16;
  ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (!bytes.empty()) fuzz::check(::send(sv[1], bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "send");
  ::shutdown(sv[1], SHUT_WR);
  farlinkd::serve_connection(sv[0], g_ctx);  // closes sv[0]
  check_reply(sv[1]);
  ::close(sv[1]);
  return 0;
}

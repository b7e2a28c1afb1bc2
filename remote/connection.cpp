// The connection procedure of farlinkd; see connection.h.
//
// One request per connection: the first receive of at most 16 bytes is
// decrypted and its magic and command code checked before anything else is
// read; then the rest of the frame up to L = 16 + A + B rounded to 16 is
// received, the whole frame decrypted, and the auth length, payload CRC,
// target address, level, mask and password checked in that order. Every
// refusal before dispatch answers the 16-byte header with a status and no
// data. Lengths that would not fit the 4112-byte buffers and authentication
// fields wider than their fields are refused with status 2 (frame rejected).
// A peer that closes, fails or misses the frame deadline gets no reply.
#include "remote/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "remote/access.h"
#include "remote/commands.h"
#include "root/io.h"
#include "velkor.h"

namespace velkor::farlinkd {

using namespace velkor::farlink;
using clock_type = std::chrono::steady_clock;

namespace {
constexpr int WAIT_SLICE_MS = 3000;  // one readiness wait
constexpr size_t FIELD_WIDTHS[] = {31, 31, 63, 63};  // target, (unused), user, password

struct auth_fields {
  std::string_view target, user, password;
};

// Waits until `sock` is readable (or hung up) or the deadline passes.
bool wait_readable(int sock, clock_type::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) return false;
    pollfd p{sock, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), WAIT_SLICE_MS)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// One receive of at most `want - have` bytes behind those already there;
// false when the peer closed, failed or missed the deadline.
bool receive_some(int sock, uint8_t* buf, size_t& have, size_t want,
                  clock_type::time_point deadline) {
  for (;;) {
    if (!wait_readable(sock, deadline)) return false;
    ssize_t n = ::recv(sock, buf + have, want - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
      return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) return false;
  }
}

bool header_acceptable(const header& h) {
  return h.magic == FRAME_MAGIC && h.command < COMMAND_COUNT;
}

// The authentication fields; nothing when one of the first four is wider
// than its field. The text ends at its first NUL byte, as a C string would.
std::optional<auth_fields> split_auth(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  auto fields = split_runs(text, '|');
  for (size_t i = 0; i < fields.size() && i < std::size(FIELD_WIDTHS); ++i)
    if (fields[i].size() > FIELD_WIDTHS[i]) return std::nullopt;
  auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };
  return auth_fields{field(0), field(2), field(3)};
}

// The status that refuses the decrypted frame, or nothing when it may be
// dispatched.
std::optional<uint16_t> refusal(const uint8_t* frame, const server_context& ctx) {
  header h = read_header(frame);
  if (h.word8 == 0) return STATUS_BAD_FRAME;
  size_t payload_len = size_t{h.word8} + h.word10;
  if (payload_crc(frame + HEADER_LEN, payload_len) != h.crc) return STATUS_BAD_FRAME;
  auto auth = split_auth({reinterpret_cast<const char*>(frame) + HEADER_LEN, h.word8});
  if (!auth) return STATUS_BAD_FRAME;
  if (auth->target != iface_ipv4(ctx.iface)) return STATUS_BAD_FRAME;
  if (served_to_everyone(h.command)) return std::nullopt;
  auto mask = level_mask(read_level(auth->user));
  if (!mask || !(*mask >> h.command & 1u)) return STATUS_NOT_PERMITTED;
  if (!password_matches(auth->user, auth->password)) return STATUS_WRONG_PASSWORD;
  return std::nullopt;
}

void reply_status(int sock, uint8_t* frame, uint16_t status) {
  set_reply(frame, status);
  (void)send_frame(sock, frame);  // a peer that has gone only loses its answer
}

void serve(int sock, const server_context& ctx) {
  const auto deadline = clock_type::now() + ctx.frame_deadline;
  uint8_t received[FRAME_MAX] = {};
  uint8_t frame[FRAME_MAX] = {};
  size_t have = 0;
  if (!receive_some(sock, received, have, HEADER_LEN, deadline)) return;
  aes_inv_cipher(HEADER_LEN, received, frame, ctx.key);  // missing bytes stay zero
  header h = read_header(frame);
  if (!header_acceptable(h)) return reply_status(sock, frame, STATUS_BAD_FRAME);
  const size_t len = frame_length(h.word8, h.word10);
  if (len > FRAME_MAX) return reply_status(sock, frame, STATUS_BAD_FRAME);
  while (have < len)
    if (!receive_some(sock, received, have, len, deadline)) return;
  aes_inv_cipher(static_cast<uint32_t>(len), received, frame, ctx.key);
  // Only a first receive shorter than 16 bytes can make the header change.
  h = read_header(frame);
  if (!header_acceptable(h) || frame_length(h.word8, h.word10) != len)
    return reply_status(sock, frame, STATUS_BAD_FRAME);
  if (auto status = refusal(frame, ctx)) return reply_status(sock, frame, *status);
  if (find_command(h.command)->handler(sock, frame) == 1) (void)send_frame(sock, frame);
}
}  // namespace

void serve_connection(int sock, const server_context& ctx) noexcept {
  io::unique_fd owner(sock);
  try {
    serve(sock, ctx);
  } catch (const std::exception& e) {
    syslog(LOG_ERR, "connection dropped: %s", e.what());
  } catch (...) {
    syslog(LOG_ERR, "connection dropped");
  }
}

}  // namespace velkor::farlinkd

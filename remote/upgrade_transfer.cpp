// The upgrade transfer; see upgrade_transfer.h.
#include "remote/upgrade_transfer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "root/io.h"

namespace velkor::farlinkd {

namespace {
using clock_type = std::chrono::steady_clock;

// Waits in slices until `sock` is readable; false after `idle` without it.
bool wait_readable(int sock, const transfer_limits& lim) {
  // Fixed once, so that neither an expired slice nor an interrupted poll extends the wait.
  const auto give_up = clock_type::now() + lim.idle;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - clock_type::now());
    if (left.count() <= 0) return false;
    pollfd p{sock, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min(left, lim.slice).count()));
    // Poll also reports a hang-up or socket error this way; the recv that follows tells which it
    // is.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// One receive of at most `len` bytes after waiting for them: the count, or
// 0 when the transfer has to end.
size_t receive_some(int sock, uint8_t* buf, size_t len, const transfer_limits& lim) {
  for (;;) {
    if (!wait_readable(sock, lim)) return 0;
    ssize_t n = ::recv(sock, buf, len, 0);
    if (n > 0) return static_cast<size_t>(n);
    // EINTR and EAGAIN go back to waiting, with a new idle period.
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) return 0;
  }
}
}  // namespace

bool receive_exact(int sock, uint8_t* buf, size_t want, const transfer_limits& lim) {
  // The stream may split the data anywhere, so pieces are joined until want is reached. A want of
  // 0 succeeds without reading.
  for (size_t have = 0; have < want;) {
    size_t n = receive_some(sock, buf + have, want - have, lim);
    if (n == 0) return false;
    have += n;
  }
  return true;
}

std::optional<int32_t> receive_length(int sock, const transfer_limits& lim) {
  uint8_t b[4];
  if (!receive_exact(sock, b, sizeof b, lim)) return std::nullopt;
  // Each byte is widened before its shift, so a high top byte does not overflow a signed int. The
  // bytes 00 00 10 00 give 1048576; FF FF FF FF gives -1, so the caller has to check the sign
  // before using it as a length.
  return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                              uint32_t{b[3]} << 24);
}

// buffer must hold at least lim.buffer bytes. On failure the pieces already written stay in the
// file.
bool receive_package(int sock, int file_fd, uint32_t length, uint8_t* buffer,
                     const transfer_limits& lim, std::string& why) {
  // With the default limits 16 MiB gets 60 s plus 16777216 * 1000 / 16384 ms, or 1084 s in all.
  // The product needs 64 bits from about 4.3 MB on, and a min_rate of 0 counts as 1.
  const auto deadline =
      clock_type::now() + lim.idle +
      std::chrono::milliseconds(uint64_t{length} * 1000 / std::max<size_t>(lim.min_rate, 1));
  for (uint32_t got = 0; got < length;) {
    // Checked between pieces, so a wait already running can pass the deadline by up to idle.
    if (clock_type::now() > deadline)
      return why = "too slow after " + std::to_string(got) + " bytes", false;
    // Never more than announced: bytes behind the package are not stored.
    size_t n = receive_some(sock, buffer, std::min<size_t>(lim.buffer, length - got), lim);
    if (n == 0) return why = "transfer ended after " + std::to_string(got) + " bytes", false;
    if (!io::write_all(file_fd, {reinterpret_cast<char*>(buffer), n}))
      return why = "the package file cannot be written", false;
    got += static_cast<uint32_t>(n);
  }
  return true;
}

std::optional<long> mem_available_kb() {
  auto text = io::read_file("/proc/meminfo", 1 << 16);
  if (!text) return std::nullopt;
  size_t at = 0;
  while (at < text->size()) {
    size_t nl = text->find('\n', at);
    std::string line = text->substr(
        at, std::min<size_t>(nl == std::string::npos ? std::string::npos : nl - at, 255));
    int kb = 0;
    // The blank in the format matches any run of blanks: "MemAvailable:   51234 kB" gives 51234.
    if (std::sscanf(line.c_str(), "MemAvailable: %d kB", &kb) == 1) return kb;
    at = nl == std::string::npos ? text->size() : nl + 1;
  }
  return -1;
}

}  // namespace velkor::farlinkd

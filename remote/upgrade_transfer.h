// The upgrade transfer of command 7: the 4-byte little-endian package length
// and the package bytes that follow the request frame, received into the
// package file; and the free-memory reading of /proc/meminfo that the
// command checks before and after the transfer.
//
// A transfer never waits for ever: a peer that closes, a receive that fails,
// a pause of `idle` without a byte, or a package that trickles in slower
// than `min_rate` on average (after a grace of `idle`) ends it, so no peer
// can hold the upgrade lock. Runs in the connection's thread; no shared state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velkor::farlinkd {

struct transfer_limits {
  size_t buffer = 1 << 20;                // the transfer buffer: 1 MiB
  std::chrono::milliseconds slice{3000};  // one readiness wait
  std::chrono::milliseconds idle{60000};  // longest pause without a byte
  size_t min_rate = 16 * 1024;            // bytes per second on average, after `idle`
};

// Receives exactly `want` bytes into `buf`; false when the peer closed, a
// receive failed or nothing arrived for `idle`.
bool receive_exact(int sock, uint8_t* buf, size_t want, const transfer_limits& lim);

// The announced package length (signed 32-bit little-endian), or nothing.
std::optional<int32_t> receive_length(int sock, const transfer_limits& lim);

// Receives `length` bytes in pieces of at most the transfer buffer's size
// and appends each to `file_fd`. `why` says what failed.
bool receive_package(int sock, int file_fd, uint32_t length, uint8_t* buffer,
                     const transfer_limits& lim, std::string& why);

// The "MemAvailable: %d kB" value of /proc/meminfo (below the root); -1 when
// no line matches; nothing when the file cannot be opened.
std::optional<long> mem_available_kb();

}  // namespace velkor::farlinkd

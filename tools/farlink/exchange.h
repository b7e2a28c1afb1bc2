// One exchange with farlinkd: connect, send the request frame (and for an
// upgrade the package length and bytes), read the reply until the daemon
// closes, all within one overall timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace farlink_tool {

struct connection_target {
  std::string host;
  int port = 8889;
  std::chrono::milliseconds timeout{60000};  // 0: no limit
};

// The dotted IPv4 address that `host` resolves to, or nothing.
std::optional<std::string> resolve_ipv4(const std::string& host);

struct exchange_result {
  std::vector<uint8_t> reply;  // every byte the daemon sent
  std::string error;           // empty when the exchange worked
};

// Told how many trailer bytes are out so far, of how many.
using progress_fn = std::function<void(size_t sent, size_t total)>;

// Sends `frame`, then `trailer` (the upgrade transfer, may be empty), and
// collects the reply.
exchange_result exchange(const connection_target& t, const std::vector<uint8_t>& frame,
                         const std::vector<uint8_t>& trailer, const progress_fn& progress = {});

}  // namespace farlink_tool

// The connection procedure of farlinkd: one request frame in, one reply out.
#pragma once

#include <chrono>
#include <string>

#include "remote/frame.h"

namespace velkor::farlinkd {

// What every connection reads; written once at start-up.
struct server_context {
  farlink::schedule key = nullptr;  // the expanded protocol key
  std::string iface;                // whose IPv4 address the target must equal
  // Overall limit for receiving the request frame, counted from the start
  // of the connection; a peer that has not sent its frame by then is
  // dropped without a reply.
  std::chrono::milliseconds frame_deadline{30000};
};

// Serves the one request of the connected socket `sock` and closes it.
// Never throws; a peer that closes or goes quiet only ends this call.
void serve_connection(int sock, const server_context& ctx) noexcept;

}  // namespace velkor::farlinkd

// The listener of farlinkd and its accept loop.
//
// Threads: the accept loop runs in the caller's thread (the main thread);
// every accepted connection gets a detached thread of its own that runs the
// connection procedure and ends with it. At most `max_connections` of those
// threads run at once: the loop takes a slot before it accepts, so further
// connections wait in the listen backlog until a thread ends. The context
// and the slots are shared by a reference-counted state that the last
// thread releases.
#pragma once

#include "remote/connection.h"

namespace velkor::farlinkd {

inline constexpr int LISTEN_BACKLOG = 10;

// Creates, binds and listens on `port` of every local address, logging the
// start-up messages; the listening descriptor, or -1 after the failure
// message (the caller exits with status 1).
int open_listener(int port);

// True for an accept() error that the next accept can outlive (a burst that
// ran out of descriptors or memory, a connection aborted before it was
// taken); false for errors of the listening socket itself.
bool accept_error_is_transient(int err);

// Accepts for ever; returns the errno of an accept failure that cannot pass.
int accept_loop(int listen_fd, const server_context& ctx, unsigned max_connections);

}  // namespace velkor::farlinkd

// Internal pieces shared by the units of the RPC framework: the time budget
// of one timed call, atomic access to an endpoint's state, waking a thread
// blocked on a socket, the framed message receive and the intrusive list of
// a server's links. Nothing here is exported.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velkor.h"

namespace velkor::rpc {

// What the upper layers pass for an unbounded wait (about 24.8 days).
constexpr int kForever = 2147483647;
// Size of a receive buffer; a message holds at most kMsgBuf - 1 bytes.
constexpr int kMsgBuf = 4096;
// Arguments a request can carry.
constexpr int kMaxArgs = 64;

// The time budget of one call: set once at the call's start, shared by all
// of its waits, so `timeout` bounds the whole call.
class Budget {
 public:
  explicit Budget(int timeout_ms)
      : end_(std::chrono::steady_clock::now() +
             std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms)) {}
  // Milliseconds left, rounded up so a wait never ends before the deadline.
  int remaining_ms() const {
    auto left = end_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > kForever ? kForever : static_cast<int>(ms);
  }
  bool expired() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// An endpoint's state is written by the deleting thread while its own
// threads read it: every access is atomic.
inline int load_state(const rpc_t* rpc) {
  return std::atomic_ref<int>(const_cast<rpc_t*>(rpc)->state).load(std::memory_order_acquire);
}
inline void store_state(rpc_t* rpc, int state) {
  std::atomic_ref<int>(rpc->state).store(state, std::memory_order_release);
}

// Ends every wait in progress or to come on a socket (its peer sees the
// connection end) without closing the descriptor, so that no other thread
// can be handed the same number while a waiter still uses it.
void socket_wake(int fd);

// Receives one message text into buf (size - 1 bytes at most, always
// NUL-terminated): reads to the end of the message within `timeout` and
// keeps whatever follows it for the next receive on the same endpoint.
// Returns the length, 0 when nothing came in time, -1 on a broken
// connection. Bytes of an unfinished message are returned on timeout.
int recv_text(rpc_t* rpc, char* buf, int size, int timeout);
// Forgets what an endpoint kept for its next receive (new connection, end).
void forget_pending(const rpc_t* rpc);

// Where a message ends in a received text.
struct Frame {
  enum Kind { complete, incomplete, malformed } kind;
  size_t len;   // complete: bytes of the message; malformed: the whole text
  size_t need;  // incomplete: the message needs at least this many more bytes
};
Frame frame_scan(std::string_view text);

// Owner of a parsed or built JSON value.
struct JsonRelease {
  void operator()(json_t* j) const { json_decref(j); }
};
using json_ptr = std::unique_ptr<json_t, JsonRelease>;
// Parses one message text; on failure logs "<func>: json decode falied(line): text".
json_ptr parse_message(const char* str, const char* func);
// The text of a message as it goes on the wire (3-space indent); NULL when
// the value cannot be written.
char* write_message(const json_t* json);

// Ends a link from another thread than its own: marks it deleted, wakes its
// connection thread and waits for it (the thread frees the link); a link
// without a thread is freed at once. Returns 0.
int link_stop(rpc_t* link);
// The first half of link_stop, for a caller that holds the link's server
// mutex: marks the link deleted and wakes its thread; true (and `tid`) when
// that thread must be joined after the mutex is released.
bool link_mark_deleted(rpc_t* link, pthread_t* tid);

// The server's list of links (guarded by the server's mutex).
inline void list_init(rpc_list* head) { head->next = head->prev = head; }
inline bool list_empty(const rpc_list* head) { return head->next == head; }
inline void list_append(rpc_list* head, rpc_list* e) {
  e->prev = head->prev;
  e->next = head;
  head->prev->next = e;
  head->prev = e;
}
inline void list_remove(rpc_list* e) {
  if (!e->next) return;  // not in a list
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = nullptr;
}
inline rpc_t* link_of(rpc_list* e) {
  // Through an integer: a char* cast would trip -Wcast-align on ARM.
  return reinterpret_cast<rpc_t*>(reinterpret_cast<std::uintptr_t>(e) - offsetof(rpc_t, entry));
}

}  // namespace velkor::rpc

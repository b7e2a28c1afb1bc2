// Framed receive: one whole message per receive, however the bytes arrive.
//
// The first read of a receive is the line read of the transport, so a
// message that comes in one piece is taken exactly as the line read
// delivers it. When that text is the start of a message but not all of it,
// the rest is read in steps no longer than the message still needs at least
// (one byte for every open string, object and array), so a read never waits
// for bytes the peer will not send. Bytes behind the end of the message are
// kept per endpoint for its next receive. Text that can never become a
// message is handed over whole, to fail where it is parsed.
//
// Threads: an endpoint is received on by one thread at a time; the store of
// kept bytes is shared by all endpoints and guarded by its own mutex.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "rpc/rpc_internal.h"

namespace velkor::rpc {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_space(std::string_view s) { return std::all_of(s.begin(), s.end(), is_space); }

// Bytes an endpoint keeps for its next receive. Few endpoints ever have
// any, so a short list does; a std container instantiated here would be
// exported from the library with the visibility of namespace std.
struct Kept {
  const rpc_t* rpc;
  std::string bytes;
  Kept* next;
};
struct Pending {
  std::mutex mu;
  Kept* head = nullptr;
};
Pending& pending() {
  static Pending* p = new Pending;  // never destroyed: threads may outlive static teardown
  return *p;
}

// Unlinks and returns the entry of `rpc` (the caller owns it), or nullptr.
Kept* unlink_kept(Pending& p, const rpc_t* rpc) {
  for (Kept** k = &p.head; *k; k = &(*k)->next) {
    if ((*k)->rpc != rpc) continue;
    Kept* found = *k;
    *k = found->next;
    return found;
  }
  return nullptr;
}

std::string take_pending(const rpc_t* rpc) {
  Pending& p = pending();
  std::unique_ptr<Kept> k;
  {
    std::lock_guard lock(p.mu);
    if (!p.head) return {};
    k.reset(unlink_kept(p, rpc));
  }
  return k ? std::move(k->bytes) : std::string();
}

void keep_pending(const rpc_t* rpc, std::string_view rest) {
  if (all_space(rest)) return;
  auto k = std::make_unique<Kept>(Kept{rpc, std::string(rest), nullptr});
  Pending& p = pending();
  std::lock_guard lock(p.mu);
  delete unlink_kept(p, rpc);
  k->next = p.head;
  p.head = k.release();
}

// Whether a structurally unfinished text can still become JSON: the parser
// reports a premature end, or an error in the token the end of input cut.
bool may_continue(std::string_view text) {
  json_error_t err;
  json_t* j = json_loadb(text.data(), text.size(), JSON_DISABLE_EOF_CHECK, &err);
  if (j) {
    json_decref(j);
    return false;
  }
  return json_error_code(&err) == json_error_premature_end_of_input ||
         err.position >= static_cast<int>(text.size());
}

}  // namespace

Frame frame_scan(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i == text.size()) return {Frame::incomplete, 0, 1};
  if (text[i] != '{' && text[i] != '[') return {Frame::malformed, text.size(), 0};
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return {Frame::complete, i + 1, 0};
    }
  }
  if (!may_continue(text)) return {Frame::malformed, text.size(), 0};
  return {Frame::incomplete, 0, depth + (in_string ? 1 : 0)};
}

void forget_pending(const rpc_t* rpc) {
  Pending& p = pending();
  Kept* k;
  {
    std::lock_guard lock(p.mu);
    k = unlink_kept(p, rpc);
  }
  delete k;
}

int recv_text(rpc_t* rpc, char* buf, int size, int timeout) {
  const int cap = size - 1;
  Budget budget(timeout);
  std::string kept = take_pending(rpc);
  int have = static_cast<int>(std::min<size_t>(kept.size(), static_cast<size_t>(cap)));
  std::memcpy(buf, kept.data(), static_cast<size_t>(have));
  bool tried = false;
  for (;;) {
    std::string_view text(buf, static_cast<size_t>(have));
    if (all_space(text)) have = 0;  // nothing of a message yet
    Frame f = frame_scan(text.substr(0, static_cast<size_t>(have)));
    if (f.kind == Frame::complete) {
      keep_pending(rpc, text.substr(f.len));
      buf[f.len] = '\0';
      return static_cast<int>(f.len);
    }
    if (f.kind == Frame::malformed || have == cap || (tried && budget.expired())) {
      buf[have] = '\0';
      return have;
    }
    tried = true;
    int r = have == 0
                ? rpc_readline_timeout(rpc, buf, cap, budget.remaining_ms())
                : rpc_read_timeout(rpc, buf + have,
                                   static_cast<int>(std::min<size_t>(f.need,
                                                                     static_cast<size_t>(cap - have))),
                                   budget.remaining_ms());
    if (r < 0) return -1;
    have += r;
  }
}

}  // namespace velkor::rpc

// The link endpoint: the server's side of one accepted connection, served
// by a connection thread of its own (rpc_server_handler).
//
// Ownership: the connection thread frees its link when it ends. A link that
// ends on its own (its peer went) detaches its thread, since nobody waits for
// it. A link ended from outside (rpc_delete, or its server's teardown) is
// marked RPC_DELETE under the server's mutex while it is still in the
// server's list; its thread then sees the mark in the same critical section
// in which it unlinks itself, stays joinable, and the deleting thread joins
// it. The mark, the unlink and the choice between detach and join are all
// made under the server's mutex, so exactly one of the two happens.
#include <pthread.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "rpc/rpc_internal.h"
#include "velkor.h"

namespace {

// A zeroed pthread_t: a link made by hand (rpc_wait_connect_timeout) has no
// connection thread.
bool has_thread(const rpc_t* link) {
  static const pthread_t none{};
  return !pthread_equal(link->tid, none);
}

}  // namespace

extern "C" rpc_t* rpc_link_create(int fd, const char* addr, int port, rpc_server_t* srpc) noexcept {
  auto* link = static_cast<rpc_t*>(std::calloc(1, sizeof(rpc_t)));
  if (!link) return nullptr;
  link->type = RPC_LINK;
  link->fd = fd;
  link->state = RPC_CONNECTING;
  if (addr) std::snprintf(link->addr, sizeof link->addr, "%s", addr);
  link->port = port;
  link->srpc = srpc;
  pthread_mutex_init(&link->mutex, nullptr);
  return link;
}

extern "C" int rpc_link_delete(rpc_t* link) noexcept {
  if (!link) return -1;
  if (rpc_server_t* s = link->srpc) {
    pthread_mutex_lock(&s->mutex);
    velkor::rpc::list_remove(&link->entry);
    bool awaited = velkor::rpc::load_state(link) == RPC_DELETE;
    if (!awaited && has_thread(link) && pthread_equal(link->tid, pthread_self()))
      pthread_detach(pthread_self());
    pthread_mutex_unlock(&s->mutex);
  }
  velkor::rpc::forget_pending(link);
  if (link->fd >= 0) {
    g_rpc_ops.close(link->fd);
    link->fd = -1;
  }
  pthread_mutex_destroy(&link->mutex);
  std::free(link);
  return 0;
}

bool velkor::rpc::link_mark_deleted(rpc_t* link, pthread_t* tid) {
  if (load_state(link) == RPC_DELETE)
    _assert("rpc_delete", __LINE__, "rpc->state != RPC_DELETE", "link deleted twice\n");
  bool threaded = has_thread(link);
  if (threaded && pthread_equal(link->tid, pthread_self()))
    _assert("rpc_delete", __LINE__, "!pthread_equal(rpc->tid, pthread_self())",
            "a link is deleted from another thread than its connection thread\n");
  store_state(link, RPC_DELETE);
  if (threaded) {
    *tid = link->tid;
    socket_wake(link->fd);
  }
  return threaded;
}

int velkor::rpc::link_stop(rpc_t* link) {
  rpc_server_t* s = link->srpc;
  pthread_t tid{};
  if (s) pthread_mutex_lock(&s->mutex);
  bool threaded = link_mark_deleted(link, &tid);
  if (s) pthread_mutex_unlock(&s->mutex);
  if (!threaded) return rpc_link_delete(link);
  pthread_join(tid, nullptr);  // the thread unlinks and frees the link
  return 0;
}

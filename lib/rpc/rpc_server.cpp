// The server endpoint: a listening socket, a copy of the function table, an
// accept thread and one connection thread per accepted connection.
//
// Threads: the accept thread (rpc_server_wait_connect_thread) owns the
// listening socket's waits and appends each new link to the server's list;
// it starts the link's connection thread while it still holds the server's
// mutex, so the link cannot end and free itself before its `tid` is stored.
// A connection thread (rpc_server_handler) reads requests, calls the table's
// functions on its own thread and frees its link when the connection ends
// (rpc_link.cpp). The teardown wakes and joins the accept thread first, so
// that no link is added behind it, closes the listening socket, then ends
// the links from the oldest. The server's mutex guards the list only.
#include <pthread.h>
#include <syslog.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc/rpc_internal.h"
#include "velkor.h"

using velkor::rpc::load_state;

namespace {

rpc_server_t* server_of(rpc_t* rpc) { return reinterpret_cast<rpc_server_t*>(rpc); }

void require_server(const rpc_t* rpc, const char* func, int line) {
  if (rpc->type != RPC_SERVER)
    _assert(func, line, "rpc->type == RPC_SERVER", "%s: endpoint kind %d\n", func, rpc->type);
}

void sleep_ms(long ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// Puts a new link in the list and starts its connection thread, both under
// the server's mutex. A link whose thread cannot start is closed and freed.
void adopt_link(rpc_server_t* s, rpc_t* link) {
  pthread_mutex_lock(&s->mutex);
  velkor::rpc::list_append(&s->list, &link->entry);
  pthread_t tid;
  int err = pthread_create(&tid, nullptr, rpc_server_handler, link);
  if (err == 0) link->tid = tid;
  else velkor::rpc::list_remove(&link->entry);
  pthread_mutex_unlock(&s->mutex);
  if (err != 0) {
    _log(LOG_ERR, "%s: failed to create thread, ret: %d, %s", "rpc_server_wait_connect_thread",
         err, std::strerror(err));
    rpc_link_delete(link);
  }
}

// Ends every link of a server that is being torn down, oldest first. A link
// that another thread is already deleting is left to it: wait until it has
// left the list.
void end_links(rpc_server_t* s) {
  pthread_mutex_lock(&s->mutex);
  while (!velkor::rpc::list_empty(&s->list)) {
    rpc_t* link = velkor::rpc::link_of(s->list.next);
    pthread_t tid{};
    if (load_state(link) == RPC_DELETE) {
      pthread_mutex_unlock(&s->mutex);
      sleep_ms(1);
    } else {
      bool threaded = velkor::rpc::link_mark_deleted(link, &tid);
      if (!threaded) velkor::rpc::list_remove(&link->entry);
      pthread_mutex_unlock(&s->mutex);
      if (threaded) pthread_join(tid, nullptr);  // the thread unlinks and frees it
      else rpc_link_delete(link);
    }
    pthread_mutex_lock(&s->mutex);
  }
  pthread_mutex_unlock(&s->mutex);
}

}  // namespace

extern "C" rpc_t* rpc_server_create(int port, const rpc_func_t* funcs, int nfuncs) noexcept {
  int fd = nfuncs < 0 || (nfuncs > 0 && !funcs) ? -1 : g_rpc_ops.listen(port);
  if (fd < 0) {
    _log(LOG_ERR, "%s: error", __func__);
    return nullptr;
  }
  auto* s = static_cast<rpc_server_t*>(std::calloc(1, sizeof(rpc_server_t)));
  auto* table = static_cast<rpc_func_t*>(std::calloc(nfuncs > 0 ? nfuncs : 1, sizeof(rpc_func_t)));
  if (!s || !table) {
    std::free(s);
    std::free(table);
    g_rpc_ops.close(fd);
    return nullptr;
  }
  for (int i = 0; i < nfuncs; ++i) {
    std::snprintf(table[i].name, sizeof table[i].name, "%.*s",
                  static_cast<int>(sizeof table[i].name - 1), funcs[i].name);
    table[i].func = funcs[i].func;
  }
  s->rpc = rpc_t{.type = RPC_SERVER, .fd = fd, .state = RPC_CONNECTING, .addr = "127.0.0.1",
                 .port = port};
  s->funcs = table;
  s->nfuncs = nfuncs;
  velkor::rpc::list_init(&s->list);
  pthread_mutex_init(&s->mutex, nullptr);
  int err = pthread_create(&s->tid, nullptr, rpc_server_wait_connect_thread, s);
  if (err != 0) {
    _log(LOG_ERR, "%s: failed to create thread, ret: %d, %s", __func__, err, std::strerror(err));
    g_rpc_ops.close(fd);
    pthread_mutex_destroy(&s->mutex);
    std::free(table);
    std::free(s);
    return nullptr;
  }
  return &s->rpc;
}

extern "C" rpc_t* rpc_wait_connect_timeout(rpc_t* rpc, int timeout) noexcept {
  if (!rpc) return nullptr;
  require_server(rpc, __func__, __LINE__);
  char addr[RPC_ADDR_LEN] = "";
  int fd = g_rpc_ops.wait_connect_timeout(rpc->fd, addr, timeout);
  if (fd < 0) return nullptr;
  rpc_t* link = rpc_link_create(fd, addr, rpc->port, server_of(rpc));
  if (!link) g_rpc_ops.close(fd);
  return link;
}

extern "C" rpc_t* rpc_wait_connect(rpc_t* rpc) noexcept {
  return rpc_wait_connect_timeout(rpc, velkor::rpc::kForever);
}

extern "C" rpc_func_callback_t rpc_server_find_func(rpc_server_t* srpc, const char* name) noexcept {
  if (!srpc || !name) return nullptr;
  for (int i = 0; i < srpc->nfuncs; ++i)
    if (std::strcmp(srpc->funcs[i].name, name) == 0) return srpc->funcs[i].func;
  return nullptr;
}

extern "C" void* rpc_server_wait_connect_thread(void* data) noexcept {
  auto* s = static_cast<rpc_server_t*>(data);
  while (load_state(&s->rpc) != RPC_DELETE) {
    rpc_t* link = rpc_wait_connect(&s->rpc);
    if (!link) {
      // A failing accept (no descriptors left) would otherwise spin on the
      // waiting connection; the teardown's wake ends the pause at once.
      if (load_state(&s->rpc) != RPC_DELETE) sleep_ms(50);
      continue;
    }
    adopt_link(s, link);
  }
  return nullptr;
}

extern "C" void* rpc_server_handler(void* data) noexcept {
  auto* link = static_cast<rpc_t*>(data);
  char buf[velkor::rpc::kMsgBuf];
  while (load_state(link) != RPC_DELETE) {
    int n = velkor::rpc::recv_text(link, buf, sizeof buf, velkor::rpc::kForever);
    if (n < 1) break;
    _log(LOG_ERR, "%s: read %d, %s", __func__, n, buf);
    rpc_fmsg_t* req = rpc_str_to_fmsg(buf);
    if (!req) continue;  // a malformed request gets no reply
    if (rpc_func_callback_t f = rpc_server_find_func(link->srpc, req->func))
      (void)f(link, req->argc, req->args);  // the function replies itself
    else
      rpc_send_msg_timeout(link, -1, "function not found.", 100);
    rpc_fmsg_free(req);
  }
  rpc_link_delete(link);
  return nullptr;
}

extern "C" int rpc_server_delete(rpc_t* rpc) noexcept {
  if (!rpc) return -1;
  require_server(rpc, __func__, __LINE__);
  rpc_server_t* s = server_of(rpc);
  velkor::rpc::store_state(rpc, RPC_DELETE);
  velkor::rpc::socket_wake(rpc->fd);
  pthread_join(s->tid, nullptr);
  if (rpc->fd >= 0) {
    g_rpc_ops.close(rpc->fd);
    rpc->fd = -1;
  }
  end_links(s);
  pthread_mutex_destroy(&s->mutex);
  std::free(s->funcs);
  std::free(s);
  return 0;
}

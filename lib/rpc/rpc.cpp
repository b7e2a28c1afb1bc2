// Raw I/O on an endpoint and its end, for every kind of endpoint.
//
// The I/O calls pass the endpoint's descriptor to the transport table
// g_rpc_ops and return its result unchanged. Using an endpoint that never
// connected is a programming error (_assert); using one that another thread
// is deleting (a server torn down while one of its functions still answers)
// fails with -1, since the function cannot know of the teardown.
//
// rpc_delete of a server or link wakes the threads that wait on its socket
// and waits for them; the descriptor is closed once no thread uses it, so its
// number cannot be reused under a waiting thread.
#include "rpc/rpc_internal.h"
#include "velkor.h"

namespace {

// 0 when the endpoint may do I/O, -1 while it is being deleted.
int check_io(rpc_t* rpc, const char* func, int line) {
  int state = velkor::rpc::load_state(rpc);
  if (state == RPC_DELETE) return -1;
  if (state != RPC_CONNECTING)
    _assert(func, line, "rpc->state == RPC_CONNECTING", "%s: endpoint state %d\n", func, state);
  return 0;
}

}  // namespace

extern "C" int rpc_write_timeout(rpc_t* rpc, const void* buf, int size, int timeout) noexcept {
  if (!rpc || check_io(rpc, __func__, __LINE__) < 0) return -1;
  return g_rpc_ops.write_timeout(rpc->fd, buf, size, timeout);
}

extern "C" int rpc_write(rpc_t* rpc, const void* buf, int size) noexcept {
  return rpc_write_timeout(rpc, buf, size, velkor::rpc::kForever);
}

extern "C" int rpc_read_timeout(rpc_t* rpc, void* buf, int size, int timeout) noexcept {
  if (!rpc || check_io(rpc, __func__, __LINE__) < 0) return -1;
  return g_rpc_ops.read_timeout(rpc->fd, buf, size, timeout);
}

extern "C" int rpc_read(rpc_t* rpc, void* buf, int size) noexcept {
  return rpc_read_timeout(rpc, buf, size, velkor::rpc::kForever);
}

extern "C" int rpc_readline_timeout(rpc_t* rpc, char* buf, int size, int timeout) noexcept {
  if (!rpc || check_io(rpc, __func__, __LINE__) < 0) return -1;
  return g_rpc_ops.readline_timeout(rpc->fd, buf, size, timeout);
}

extern "C" int rpc_readline(rpc_t* rpc, char* buf, int size) noexcept {
  return rpc_readline_timeout(rpc, buf, size, velkor::rpc::kForever);
}

extern "C" int rpc_delete(rpc_t* rpc) noexcept {
  if (!rpc) return -1;
  if (rpc->type == RPC_LINK) return velkor::rpc::link_stop(rpc);  // checks under its server's lock
  if (velkor::rpc::load_state(rpc) == RPC_DELETE)
    _assert(__func__, __LINE__, "rpc->state != RPC_DELETE", "%s: deleted twice\n", __func__);
  velkor::rpc::store_state(rpc, RPC_DELETE);
  if (rpc->type == RPC_SERVER) return rpc_server_delete(rpc);
  if (rpc->fd >= 0) {
    g_rpc_ops.close(rpc->fd);
    rpc->fd = -1;
  }
  return rpc_client_delete(rpc);
}

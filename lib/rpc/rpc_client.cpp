// The client endpoint: a record naming a server, connected (and connected
// again after a failure) through the `connect` slot of g_rpc_ops. A client
// is used by one thread at a time; its users serialise it.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "rpc/rpc_internal.h"
#include "velkor.h"

extern "C" rpc_t* rpc_client_create(const char* addr, int port) noexcept {
  if (!addr || std::strlen(addr) >= RPC_ADDR_LEN) return nullptr;
  auto* rpc = static_cast<rpc_t*>(std::calloc(1, sizeof(rpc_t)));
  if (!rpc) return nullptr;
  rpc->type = RPC_CLIENT;
  rpc->fd = -1;
  rpc->state = RPC_DISCONNECT;
  std::strcpy(rpc->addr, addr);  // fits: checked above
  rpc->port = port;
  pthread_mutex_init(&rpc->mutex, nullptr);
  return rpc;
}

extern "C" int rpc_connect(rpc_t* rpc) noexcept {
  if (!rpc) return -1;
  if (rpc->type != RPC_CLIENT)
    _assert(__func__, __LINE__, "rpc->type == RPC_CLIENT", "%s: endpoint kind %d\n", __func__,
            rpc->type);
  if (rpc->fd >= 0) {
    g_rpc_ops.close(rpc->fd);
    rpc->fd = -1;
  }
  velkor::rpc::forget_pending(rpc);  // what the old connection brought is not for the new one
  int fd = g_rpc_ops.connect(rpc->addr, rpc->port);
  if (fd < 0) {
    _log(LOG_ERR, "%s: error", __func__);
    return -1;
  }
  rpc->fd = fd;
  velkor::rpc::store_state(rpc, RPC_CONNECTING);
  return 0;
}

extern "C" int rpc_client_delete(rpc_t* rpc) noexcept {
  if (!rpc) return -1;
  velkor::rpc::forget_pending(rpc);
  if (rpc->fd >= 0) g_rpc_ops.close(rpc->fd);  // when called without rpc_delete
  pthread_mutex_destroy(&rpc->mutex);
  std::free(rpc);
  return 0;
}

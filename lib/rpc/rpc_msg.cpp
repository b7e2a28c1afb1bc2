// Replies of the RPC framework: {"status": integer, "msg": text} (no "msg"
// member for a reply without text), their JSON text, and sending and
// receiving them over an endpoint.
//
// A receive takes one whole message (see rpc_frame.cpp): a reply that came
// in pieces is put together, and bytes of the next message that came with it
// wait for the next receive. A reply whose status is negative, such as the
// server's "function not found.", is received as NULL, like a timeout.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "rpc/rpc_internal.h"
#include "velkor.h"

using velkor::rpc::json_ptr;

extern "C" rpc_msg_t* rpc_str_to_msg(const char* str) noexcept {
  if (!str) return nullptr;
  json_ptr doc = velkor::rpc::parse_message(str, __func__);
  if (!doc) return nullptr;
  int status = json_object_get_int(doc.get(), "status");
  if (status < 0) {
    _log(LOG_ERR, "%s: falied to get json status", __func__);
    return nullptr;
  }
  const char* text = json_object_get_string(doc.get(), "msg");
  if (!text) {
    _log(LOG_ERR, "%s: falied to get json msg", __func__);
    return nullptr;
  }
  auto* msg = static_cast<rpc_msg_t*>(std::calloc(1, sizeof(rpc_msg_t)));
  if (!msg) return nullptr;
  msg->status = status;
  if (!(msg->msg = ::strdup(text))) {
    std::free(msg);
    return nullptr;
  }
  return msg;
}

extern "C" char* rpc_msg_to_str(const rpc_msg_t* msg) noexcept {
  if (!msg) return nullptr;
  json_ptr obj(json_object());
  bool ok = obj && json_object_set_new(obj.get(), "status", json_integer(msg->status)) == 0;
  // Text that is not UTF-8 cannot be a JSON string: no reply rather than a
  // reply without its text.
  if (ok && msg->msg) ok = json_object_set_new(obj.get(), "msg", json_string(msg->msg)) == 0;
  if (!ok) {
    _log(LOG_ERR, "%s: cannot write the reply", __func__);
    return nullptr;
  }
  return velkor::rpc::write_message(obj.get());
}

extern "C" void rpc_msg_free(rpc_msg_t* msg) noexcept {
  if (!msg) return;
  std::free(msg->msg);
  std::free(msg);
}

extern "C" int rpc_send_msg_timeout(rpc_t* rpc, int status, const char* msg,
                                    int timeout) noexcept {
  if (!rpc) return -1;
  rpc_msg_t reply{status, const_cast<char*>(msg)};
  char* text = rpc_msg_to_str(&reply);
  if (!text) return -1;
  int r = rpc_write_timeout(rpc, text, static_cast<int>(std::strlen(text)), timeout);
  std::free(text);
  return r;
}

extern "C" int rpc_send_msg(rpc_t* rpc, int status, const char* msg) noexcept {
  return rpc_send_msg_timeout(rpc, status, msg, velkor::rpc::kForever);
}

extern "C" rpc_msg_t* rpc_recv_msg_timeout(rpc_t* rpc, int timeout) noexcept {
  if (!rpc) return nullptr;
  char buf[velkor::rpc::kMsgBuf];
  if (velkor::rpc::recv_text(rpc, buf, sizeof buf, timeout) < 1) return nullptr;
  return rpc_str_to_msg(buf);
}

extern "C" rpc_msg_t* rpc_recv_msg(rpc_t* rpc) noexcept {
  return rpc_recv_msg_timeout(rpc, velkor::rpc::kForever);
}

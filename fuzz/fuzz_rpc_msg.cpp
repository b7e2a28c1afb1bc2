// RPC message parsing: requests {"func", "args"} and replies {"status",
// "msg"} from any text, written back and read again (a message that was
// read must survive its own writing), and the framing scan of the receive
// path over the same bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "rpc/rpc_internal.h"
#include "velkor.h"

using namespace velkor;

namespace {
bool same_text(const char* a, const char* b) {
  return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
}

void request(const char* text) {
  rpc_fmsg_t* f = rpc_str_to_fmsg(text);
  if (!f) return;
  char* out = rpc_fmsg_to_str(f);
  fuzz::check(out != nullptr, "a read request can be written");
  rpc_fmsg_t* again = rpc_str_to_fmsg(out);
  fuzz::check(again != nullptr, "a written request reads back");
  fuzz::check(again->argc == f->argc && same_text(again->func, f->func),
              "the request reads back the same");
  for (int i = 0; i < f->argc; ++i)
    fuzz::check(same_text(again->args[i], f->args[i]), "the arguments read back");
  rpc_fmsg_free(again);
  std::free(out);
  rpc_fmsg_free(f);
}

void reply(const char* text) {
  rpc_msg_t* m = rpc_str_to_msg(text);
  if (!m) return;
  char* out = rpc_msg_to_str(m);
  fuzz::check(out != nullptr, "a read reply can be written");
  rpc_msg_t* again = rpc_str_to_msg(out);
  fuzz::check(again != nullptr, "a written reply reads back");
  fuzz::check(again->status == m->status && same_text(again->msg, m->msg),
              "the reply reads back the same");
  rpc_msg_free(again);
  std::free(out);
  rpc_msg_free(m);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(fuzz::as_text(data, size));  // NUL-terminated copy
  (void)velkor::rpc::frame_scan(text);
  request(text.c_str());
  reply(text.c_str());
  return 0;
}

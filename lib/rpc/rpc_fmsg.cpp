// Requests of the RPC framework and their JSON text: {"func": name,
// "args": [texts]} (no "args" member when there are no arguments), written
// with a 3-space indent. Also the two small JSON lookups and dump_args.
//
// A request must fit its record exactly: more than 64 arguments, or an
// argument that is not a string, refuses the request (logged, NULL) rather
// than handing a function a cut or altered argument list. No shared state.
#include <syslog.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc/rpc_internal.h"
#include "velkor.h"

using velkor::rpc::json_ptr;
using velkor::rpc::kMaxArgs;

velkor::rpc::json_ptr velkor::rpc::parse_message(const char* str, const char* func) {
  json_error_t err;
  json_ptr doc(json_loads(str, 0, &err));
  if (!doc) _log(LOG_ERR, "%s: json decode falied(%d): %s", func, err.line, err.text);
  return doc;
}

char* velkor::rpc::write_message(const json_t* json) { return json_dumps(json, JSON_INDENT(3)); }

extern "C" const char* json_object_get_string(json_t* json, const char* key) noexcept {
  if (!json || !key) return nullptr;
  json_t* v = json_object_get(json, key);
  return json_is_string(v) ? json_string_value(v) : nullptr;
}

extern "C" int json_object_get_int(json_t* json, const char* key) noexcept {
  if (!json || !key) return -1;
  json_t* v = json_object_get(json, key);
  if (!json_is_integer(v)) return -1;
  json_int_t n = json_integer_value(v);
  // A value that int cannot hold is no usable integer (never wrapped).
  return n < INT_MIN || n > INT_MAX ? -1 : static_cast<int>(n);
}

extern "C" void dump_args(const char* func, int argc, char** argv) noexcept {
  std::printf("%s: get argc: %d\n", func ? func : "(null)", argc);
  for (int i = 0; argv && i < argc; ++i)
    std::printf("%s: argv[%d]: %s\n", func ? func : "(null)", i, argv[i] ? argv[i] : "(null)");
  std::fflush(stdout);
}

namespace {

// Checks the "args" member against the record: how many arguments it
// gives, or -1 (logged) when it cannot be taken whole.
int count_args(json_t* args, const char* func) {
  if (!json_is_array(args)) return 0;
  size_t n = json_array_size(args);
  if (n > static_cast<size_t>(kMaxArgs)) {
    _log(LOG_ERR, "%s: too many args: %zu, at most %d", func, n, kMaxArgs);
    return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!json_is_string(json_array_get(args, i))) {
      _log(LOG_ERR, "%s: args[%zu] is not a string", func, i);
      return -1;
    }
  }
  return static_cast<int>(n);
}

}  // namespace

extern "C" rpc_fmsg_t* rpc_str_to_fmsg(const char* str) noexcept {
  if (!str) return nullptr;
  json_ptr doc = velkor::rpc::parse_message(str, __func__);
  if (!doc) return nullptr;
  const char* name = json_object_get_string(doc.get(), "func");
  if (!name) {
    _log(LOG_ERR, "json key func not found");
    return nullptr;
  }
  json_t* args = json_object_get(doc.get(), "args");
  int argc = count_args(args, __func__);
  if (argc < 0) return nullptr;

  auto* fmsg = static_cast<rpc_fmsg_t*>(std::calloc(1, sizeof(rpc_fmsg_t)));
  if (!fmsg) return nullptr;
  bool ok = (fmsg->func = ::strdup(name)) != nullptr;
  for (int i = 0; ok && i < argc; ++i) {
    ok = (fmsg->args[i] = ::strdup(json_string_value(json_array_get(args, i)))) != nullptr;
    fmsg->argc = ok ? i + 1 : i;
  }
  if (!ok) {
    rpc_fmsg_free(fmsg);
    return nullptr;
  }
  return fmsg;
}

extern "C" char* rpc_fmsg_to_str(const rpc_fmsg_t* fmsg) noexcept {
  if (!fmsg || !fmsg->func) return nullptr;
  if (fmsg->argc > kMaxArgs) {
    _log(LOG_ERR, "%s: too many args: %d, at most %d", __func__, fmsg->argc, kMaxArgs);
    return nullptr;
  }
  json_ptr obj(json_object());
  // json_string() refuses NULL and text that is not UTF-8; the set/append
  // calls then fail and the request is not written.
  bool ok = obj && json_object_set_new(obj.get(), "func", json_string(fmsg->func)) == 0;
  if (ok && fmsg->argc != 0) {
    json_t* args = json_array();
    ok = json_object_set_new(obj.get(), "args", args) == 0;
    for (int i = 0; ok && i < fmsg->argc; ++i)
      ok = json_array_append_new(args, json_string(fmsg->args[i])) == 0;
  }
  if (!ok) {
    _log(LOG_ERR, "%s: cannot write the request", __func__);
    return nullptr;
  }
  return velkor::rpc::write_message(obj.get());
}

extern "C" void rpc_fmsg_free(rpc_fmsg_t* fmsg) noexcept {
  if (!fmsg) return;
  std::free(fmsg->func);
  int n = fmsg->argc < 0 ? 0 : fmsg->argc > kMaxArgs ? kMaxArgs : fmsg->argc;
  for (int i = 0; i < n; ++i) std::free(fmsg->args[i]);
  std::free(fmsg);
}

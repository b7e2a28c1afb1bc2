// The internal result type: a code (0 success, negative failure, as the C
// interface reports it) and the context of a failure, for example
// "open /tmp/platform: No such file or directory". Exported functions convert
// a result to their return value exactly once.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace velkor {

class [[nodiscard]] result {
 public:
  result() = default;
  static result ok() { return {}; }
  static result fail(std::string context, int code = -1) { return result(code, std::move(context)); }
  // "<what>: <strerror(errno)>"
  static result from_errno(const std::string& what, int err = errno) {
    return fail(what + ": " + std::strerror(err));
  }
  explicit operator bool() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& context() const { return context_; }

 private:
  result(int code, std::string ctx) : code_(code), context_(std::move(ctx)) {}
  int code_ = 0;
  std::string context_;
};

}  // namespace velkor

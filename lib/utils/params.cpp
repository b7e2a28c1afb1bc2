// Parsers of the short parameter texts that administrator commands and test
// programs pass: tokens split at fixed separators, converted to numbers.
// Each empty token is kept (two separators in a row give an empty token).
#include <cstring>

#include "utils/text.h"
#include "velkor.h"

using namespace velkor;

namespace {
constexpr const char* k_param_separators = ",:-";
constexpr const char* k_arg_separators = ", \t";
}  // namespace

extern "C" char* get_str_from_para(char** param) noexcept {
  if (!param || !*param) return nullptr;
  char* token = *param;
  char* sep = std::strpbrk(token, k_param_separators);
  if (sep) {
    *sep = '\0';
    *param = sep + 1;
  } else {
    *param = nullptr;
  }
  return token;
}

extern "C" int get_num_from_param(char** param, int base) noexcept {
  const char* token = get_str_from_para(param);
  if (!token) return -1;
  return auto_number(token, base);
}

extern "C" int string_to_int_args(const char* str, int* argv) noexcept {
  if (!str || !argv) return 0;
  int count = 0;
  for (const char* p = str;; ++count) {
    size_t n = std::strcspn(p, k_arg_separators);
    // strtol stops at the separator, so the token needs no copy; an empty
    // token reads as 0.
    argv[count] = n ? auto_number(p) : 0;
    if (p[n] == '\0') return count + 1;
    p += n + 1;
  }
}

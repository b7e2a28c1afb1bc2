// Small helpers shared by the configuration loaders: owned text fields of the
// C records and typed reads of one UCI option.
#pragma once

#include <climits>
#include <cstdlib>

#include "velkor.h"

namespace velkor::cfg {

// Replaces an owned text field with `value` (which the field then owns).
inline void replace_text(char*& field, char* value) {
  std::free(field);
  field = value;
}

// A number read from a file, kept to the int fields of the records: values
// beyond int saturate instead of wrapping (a huge number must not turn into
// -1, "not configured", or into some small value).
inline int to_int(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// a + d without overflow (saturating), for defaults derived from read values.
inline int plus(int a, int d) { return to_int(static_cast<long long>(a) + d); }

// The option as an int (-1 when missing, as the UCI layer reads it).
inline int read_int(const char* file, const char* section, const char* option) {
  return to_int(uci_get_option_long(file, section, "%s", option));
}

// The first character of a text option, or `fallback` when the option is absent.
inline char read_letter(const char* file, const char* section, const char* option, char fallback) {
  char* text = uci_get_option_string(file, section, "%s", option);
  char c = text && text[0] ? text[0] : fallback;
  std::free(text);
  return c;
}

}  // namespace velkor::cfg

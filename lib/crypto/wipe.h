// Wiping of secret bytes that the compiler may not elide: each store goes
// through a volatile pointer.
#pragma once

#include <cstddef>

namespace velkor::crypto {

inline void wipe(void* p, std::size_t n) noexcept {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

}  // namespace velkor::crypto

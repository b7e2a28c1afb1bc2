// Wiping of secret bytes that the compiler may not elide: the library's one
// wipe helper (secret/secret.h), under the name the hash primitives use.
#pragma once

#include <cstddef>

#include "secret/secret.h"

namespace velkor::crypto {

inline void wipe(void* p, std::size_t n) noexcept { secret_wipe(p, n); }

}  // namespace velkor::crypto

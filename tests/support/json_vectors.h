// Published test vectors from the shared directory beside the source tree
// (shared/testvectors/<file>.json, read at test time), hex helpers, and the
// run-time choice of a primitive's implementation for tests that go through
// every variant the machine supports.
#pragma once

#include <jansson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::test::json {

using Bytes = std::vector<uint8_t>;

Bytes unhex(std::string_view hex);
std::string hex(const uint8_t* p, std::size_t n);
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDeleter>;

// The whole file shared/testvectors/<name>.json; null (with the reason on
// stderr) when it cannot be read or parsed.
JsonPtr load_vectors(const char* name);

// Field access on one vector object: "" or 0 when absent.
std::string json_str(const json_t* obj, const char* key);
long long json_int(const json_t* obj, const char* key);
// inputs.<key> of a vector, decoded from hex.
Bytes input_bytes(const json_t* vector, const char* key);

// Bytes 0..n-1 of a fixed, non-repeating pattern.
Bytes pattern(std::size_t n, uint8_t seed = 0);

}  // namespace velkor::test::json

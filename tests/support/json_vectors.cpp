// Test vectors and hex helpers (see json_vectors.h).
#include "support/json_vectors.h"

#include <cstdio>

namespace velkor::test::json {

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// "0aff" gives the bytes 10 and 255. Decoding stops at the first character that is not a
// hexadecimal digit and keeps what came before, and an odd last digit is dropped.
Bytes unhex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    const int hi = nibble(h[i]), lo = nibble(h[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string hex(const uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// shared/ lies beside the checkout; a git worktree sits one level deeper.
JsonPtr load_vectors(const char* name) {
  // Collects the reason for each failed path, printed only when neither location works.
  std::string tried;
  for (const char* up : {"/..", "/../.."}) {
    const std::string path =
        std::string(VELKOR_SOURCE_DIR) + up + "/shared/testvectors/" + name + ".json";
    json_error_t err;
    JsonPtr doc(json_load_file(path.c_str(), 0, &err));
    if (doc) return doc;
    tried += "\n  " + path + ": " + err.text;
  }
  std::fprintf(stderr, "test vectors %s not found:%s\n", name, tried.c_str());
  return nullptr;
}

std::string json_str(const json_t* obj, const char* key) {
  // Jansson returns null for a missing key, a value of another type or a null object, so these
  // cases all end as "".
  const char* s = json_string_value(json_object_get(obj, key));
  return s ? s : "";
}

long long json_int(const json_t* obj, const char* key) {
  return json_integer_value(json_object_get(obj, key));
}

Bytes input_bytes(const json_t* vector, const char* key) {
  // A vector without "inputs" or without the key yields no bytes.
  return unhex(json_str(json_object_get(vector, "inputs"), key));
}

// A linear congruential generator whose state wraps at 32 bits. The same seed always gives the
// same bytes, and a longer pattern starts with the shorter one.
Bytes pattern(std::size_t n, uint8_t seed) {
  Bytes b(n);
  uint32_t x = 0x9E3779B9u ^ seed;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

}  // namespace velkor::test::json

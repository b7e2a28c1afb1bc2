// Loading of the shared test vectors with Jansson, and hex helpers.
#include "support/vectors.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace velkor::test {

// Finds the vector directory, loads one JSON file into Vector records and supplies hex and
// test-data helpers. load_vectors asks vectors_dir for the place, parses the file, converts each
// entry with vector_of and then filters by function. Problems are reported as non-fatal gtest
// failures, so the caller carries on with an empty list.
std::string vectors_dir() {
  namespace fs = std::filesystem;
  // A non-empty value wins over the search and is used as given; an empty one counts as unset.
  if (const char* env = std::getenv("VELKOR_TESTVECTORS"); env && *env) return env;
  for (const char* rel : {"/../shared/testvectors", "/../../shared/testvectors"}) {
    std::error_code ec;
    fs::path p = fs::path(VELKOR_SOURCE_DIR + std::string(rel)).lexically_normal();
    // The error_code overload gives false for a path that cannot be examined, where the other
    // overload would throw.
    if (fs::is_directory(p, ec)) return p.string();
  }
  return "";
}

namespace {

// An absent key arrives as null, fails both type checks and gives an empty string.
std::string text_of(const json_t* v) {
  if (json_is_string(v)) return json_string_value(v);
  if (json_is_integer(v)) return std::to_string(json_integer_value(v));
  return "";
}

Vector vector_of(json_t* v) {
  Vector out{text_of(json_object_get(v, "name")), text_of(json_object_get(v, "function")), {},
             text_of(json_object_get(v, "expected"))};
  const char* key;
  json_t* value;
  json_object_foreach(json_object_get(v, "inputs"), key, value) out.inputs[key] = text_of(value);
  return out;
}

}  // namespace

std::vector<Vector> load_vectors(const std::string& file, std::string_view function) {
  std::vector<Vector> out;
  std::string dir = vectors_dir();
  if (dir.empty()) {
    ADD_FAILURE() << "no testvectors directory beside " << VELKOR_SOURCE_DIR;
    return out;
  }
  json_error_t err;
  std::unique_ptr<json_t, void (*)(json_t*)> root(json_load_file((dir + "/" + file).c_str(), 0, &err),
                                                  json_decref);
  json_t* list = root ? json_object_get(root.get(), "vectors") : nullptr;
  // One check covers a failed parse, a missing "vectors" key and a value of another type, because
  // json_is_array is false for null.
  if (!json_is_array(list)) {
    ADD_FAILURE() << dir << "/" << file << ": " << err.text;
    return out;
  }
  size_t i;
  json_t* v;
  json_array_foreach(list, i, v) {
    Vector vec = vector_of(v);
    if (function.empty() || vec.function == function) out.push_back(std::move(vec));
  }
  if (out.empty()) ADD_FAILURE() << file << ": no vectors for " << function;
  return out;
}

// Expects hex digits of either case and does not check them. Setting bit 0x20 lowers a letter, so
// "3F" gives 3 << 4 | 15 = 63. An odd last digit is ignored.
std::vector<uint8_t> unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

std::string hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// A xorshift generator that gives the top byte of each state. Zero would be a state it never
// leaves, so the + 1 lets seed 0 start from 1. For one seed, a shorter pattern is a prefix of a
// longer one.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace velkor::test

// Published test vectors from the shared testvectors/ directory (JSON files
// of {"vectors": [{"name", "function", "inputs": {...}, "expected"}]}), and
// hex helpers for the primitive tests.
//
// The directory is looked up beside the checkout (<source>/../shared), one
// level further up (a worktree below the project directory), or where
// VELKOR_TESTVECTORS points.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::test {

struct Vector {
  std::string name;
  std::string function;
  std::map<std::string, std::string> inputs;  // numbers as decimal text
  std::string expected;
};

// The directory holding the vector files; "" when none is found.
std::string vectors_dir();
// All vectors of one file ("aes.json"), optionally only those of `function`.
// A missing or malformed file is a test failure and gives no vectors.
std::vector<Vector> load_vectors(const std::string& file, std::string_view function = {});

std::vector<uint8_t> unhex(std::string_view hex);
std::string hex(const void* data, size_t n);
inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

// Deterministic pseudo-random bytes for property tests.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1);

}  // namespace velkor::test

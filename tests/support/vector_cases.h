// The vectors of one function from a shared test-vector file, as plain
// records (name, inputs, expected), for tests that loop over them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_vectors.h"

namespace velkor::test {

struct VectorCase {
  std::string name;
  std::map<std::string, std::string> inputs;  // numbers as decimal text
  std::string expected;
};

// The vectors of `function` in shared/testvectors/<file>.json. A missing
// file, or none for the function, is a test failure.
std::vector<VectorCase> vector_cases(const char* file, std::string_view function);

}  // namespace velkor::test

// The vectors of one function as plain records (see vector_cases.h).
#include "support/vector_cases.h"

#include <gtest/gtest.h>

namespace velkor::test {

namespace {

// Flattens the JSON vectors of one function into records of plain strings. vector_cases keeps the
// entries whose function name matches exactly and passes their inputs and expected value through
// text_of, which writes integers in decimal and turns an absent or other value into an empty
// string. The records own their text and do not depend on the JSON document.
std::string text_of(const json_t* v) {
  if (json_is_integer(v)) return std::to_string(json_integer_value(v));
  const char* s = json_string_value(v);
  return s ? s : "";
}

}  // namespace

std::vector<VectorCase> vector_cases(const char* file, std::string_view function) {
  std::vector<VectorCase> out;
  json::JsonPtr doc = json::load_vectors(file);
  size_t i;
  json_t* v;
  // Jansson treats a null document or list as empty, so the loop is skipped and the check for an
  // empty result reports the failure.
  json_array_foreach(json_object_get(doc.get(), "vectors"), i, v) {
    if (json::json_str(v, "function") != function) continue;
    VectorCase c{json::json_str(v, "name"), {}, text_of(json_object_get(v, "expected"))};
    const char* key;
    json_t* value;
    json_object_foreach(json_object_get(v, "inputs"), key, value) c.inputs[key] = text_of(value);
    out.push_back(std::move(c));
  }
  if (out.empty()) ADD_FAILURE() << file << ".json: no vectors for " << function;
  return out;
}

}  // namespace velkor::test

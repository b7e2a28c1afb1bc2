// Shared pieces of the fuzz targets: one temporary board root per fuzzing
// process (VELKOR_ROOT points at it, so every file the library touches lies
// below it), whole-file writes into it, and a fatal check that makes a
// broken property a crash that libFuzzer records with its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::fuzz {

// Creates the root once (a fresh directory under $TMPDIR or /tmp) and sets
// VELKOR_ROOT; returns its host path.
const std::string& board_root();

// Host path of a board path inside the root.
std::string host_path(std::string_view board_path);

// Writes `data` to the board path (directories created as needed); aborts
// when it cannot, since every later result would mean nothing.
void put_file(std::string_view board_path, std::string_view data);

// Aborts with `what` when `ok` is false.
void check(bool ok, const char* what);

// The fuzzer's bytes as text.
inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace velkor::fuzz

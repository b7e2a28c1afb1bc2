// The progress bar of `farlink upgrade` (drawn on standard error when it is
// a terminal) and the sentence that reports an upgrade's outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace farlink_tool {

class progress_bar {
 public:
  // Draws nothing unless `out` is a terminal.
  progress_bar(size_t total, FILE* out);
  // `sent` bytes of `total` are out; redraws at most once per percent.
  void update(size_t sent);
  // Ends the bar's line (if one was drawn).
  void finish();

 private:
  size_t total_;
  FILE* out_;
  bool tty_;
  int shown_ = -1;
};

// What an upgrade reply's status means for the person who sent the package.
std::string upgrade_outcome(uint16_t status);

}  // namespace farlink_tool

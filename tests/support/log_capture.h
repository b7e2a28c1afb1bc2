// Captures the syslog records of the library in a test program.
//
// Linking this unit (using LogCapture pulls it in) replaces syslog() and
// vsyslog() of the C library inside the test program: while a LogCapture is
// alive every record is kept with its priority instead of going to syslog;
// with none alive records go on to the real syslog.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_log.h"  // capture_log(): records of a forked child

namespace velkor::test {

struct LogRecord {
  int priority;  // LOG_ERR, LOG_WARNING ... (facility bits removed)
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  void clear();
  // True when a record with this priority has exactly this text.
  bool has(int priority, std::string_view text) const;
  bool empty() const { return records().empty(); }
  // Every record's text, one per line, in order.
  std::string text() const;
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  // How many times `needle` occurs in text().
  int count(std::string_view needle) const;
  // Waits until `needle` has been logged (by any thread).
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout) const;
};

}  // namespace velkor::test

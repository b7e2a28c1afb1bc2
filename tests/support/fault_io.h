// Fault injection through the I/O table: while a FailNth is alive, the Nth
// call (counting from 1) of the chosen operations fails with EIO; every call
// is counted so a fault loop can run "fail call 1, 2, ... until the operation
// succeeds without reaching N".
#pragma once

#include <atomic>

#include "root/io.h"

namespace velkor::test {

enum fault_ops : unsigned {
  FAULT_OPEN = 1, FAULT_READ = 2, FAULT_WRITE = 4, FAULT_CLOSE = 8, FAULT_RENAME = 16,
  FAULT_SYSTEM = 32, FAULT_POPEN = 64, FAULT_EXEC = 128,
  FAULT_FILES = FAULT_OPEN | FAULT_READ | FAULT_WRITE | FAULT_CLOSE | FAULT_RENAME,
  FAULT_ALL = 255
};

class FailNth {
 public:
  FailNth(int n, unsigned which = FAULT_FILES);
  ~FailNth();
  FailNth(const FailNth&) = delete;
  FailNth& operator=(const FailNth&) = delete;
  // How many calls of the chosen operations were made so far.
  int calls() const;
  // True once the Nth call happened (so the fault was injected).
  bool fired() const;
};

// Counts open descriptors of this process (for leak checks around a call).
int open_fd_count();

}  // namespace velkor::test

// Death-test helpers; see death.h.
#include "support/death.h"

#include <sys/resource.h>
#include <unistd.h>

namespace velkor::test {

void quiet_death(const std::function<void()>& call) {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  call();
}

}  // namespace velkor::test

// Helpers for death tests of the library's fatal assertion (_assert).
#pragma once

#include <functional>

namespace velkor::test {

// Runs `call` in the child of a death test the way _assert can be matched:
// no core file is written, and the assertion's banner (which goes to
// standard output) reaches standard error, where the death test looks.
void quiet_death(const std::function<void()>& call);

}  // namespace velkor::test

// Tests that go through every implementation of a primitive: the names of
// the implementations this machine supports, and a guard that makes one of
// them active for its scope and returns to the automatic choice afterwards.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::test {

template <class Impl>
std::vector<std::string> supported_impls(std::span<const Impl> impls) {
  std::vector<std::string> names;
  for (const auto& i : impls)
    if (i.supported()) names.emplace_back(i.name);
  return names;
}

class UseImpl {
 public:
  UseImpl(bool (*use)(std::string_view), void (*use_best)(), const std::string& name)
      : use_best_(use_best), ok_(use(name)) {}
  ~UseImpl() { use_best_(); }
  UseImpl(const UseImpl&) = delete;
  UseImpl& operator=(const UseImpl&) = delete;
  bool ok() const { return ok_; }

 private:
  void (*use_best_)();
  bool ok_;
};

}  // namespace velkor::test

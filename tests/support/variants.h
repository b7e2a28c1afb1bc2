// Tests that go through every implementation of a primitive: the names of
// the variants this machine supports, and a guard that makes one of them
// active for its scope and restores the previous choice afterwards.
#pragma once

#include <string>
#include <vector>

namespace velkor::test {

template <class Set>
std::vector<std::string> supported_variants(Set& set) {
  std::vector<std::string> names;
  for (const auto& v : set.all())
    if (v.supported()) names.emplace_back(v.name);
  return names;
}

template <class Set>
class UseVariant {
 public:
  UseVariant(Set& set, const std::string& name) : set_(set), previous_(set.active().name) {
    ok_ = set_.select(name.c_str());
  }
  ~UseVariant() { set_.select(previous_); }
  UseVariant(const UseVariant&) = delete;
  UseVariant& operator=(const UseVariant&) = delete;
  bool ok() const { return ok_; }

 private:
  Set& set_;
  const char* previous_;
  bool ok_ = false;
};

}  // namespace velkor::test

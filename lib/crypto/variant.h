// Run-time choice among the implementations of one primitive. Each primitive
// keeps a table of variants, portable first; the fastest one the CPU
// supports is chosen on first use, and any supported variant can be chosen
// by name afterwards, so tests and benchmarks cover every path the machine
// has. Selection is an atomic pointer swap; hashing in flight on another
// thread finishes with whichever variant it loaded (all give equal results).
#pragma once

#include <atomic>
#include <cstring>
#include <span>

namespace velkor::crypto {

template <class Fn>
struct Variant {
  const char* name;   // "portable", "shani", "sse41" ...
  Fn fn;
  bool (*supported)() noexcept;
};

template <class Fn>
class VariantSet {
 public:
  // `table` lists variants slowest first; the last supported one wins.
  constexpr explicit VariantSet(std::span<const Variant<Fn>> table) noexcept : table_(table) {}

  const Variant<Fn>& active() noexcept {
    const Variant<Fn>* v = active_.load(std::memory_order_acquire);
    if (v == nullptr) {
      v = best();
      active_.store(v, std::memory_order_release);
    }
    return *v;
  }

  // Chooses the supported variant called `name`; false when there is none.
  bool select(const char* name) noexcept {
    for (const auto& v : table_)
      if (std::strcmp(v.name, name) == 0 && v.supported()) {
        active_.store(&v, std::memory_order_release);
        return true;
      }
    return false;
  }

  // Goes back to the fastest supported variant, the one chosen at start.
  void select_best() noexcept { active_.store(best(), std::memory_order_release); }

  std::span<const Variant<Fn>> all() const noexcept { return table_; }

 private:
  const Variant<Fn>* best() const noexcept {
    const Variant<Fn>* pick = &table_.front();
    for (const auto& v : table_)
      if (v.supported()) pick = &v;
    return pick;
  }

  std::span<const Variant<Fn>> table_;
  std::atomic<const Variant<Fn>*> active_{nullptr};
};

inline bool always() noexcept { return true; }

}  // namespace velkor::crypto

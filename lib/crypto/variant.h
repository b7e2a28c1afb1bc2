// Run-time choice among the implementations of one primitive. Each primitive
// keeps a table of variants, portable first. On first use the set picks the
// last variant the CPU supports, or, when it was given a trial workload, the
// supported variant that runs it fastest (for primitives whose vector form
// is not faster on every CPU that has the instructions). Any supported
// variant can be chosen by name afterwards, so tests and benchmarks cover
// every path the machine has. Selection is an atomic pointer swap; hashing
// in flight on another thread finishes with whichever variant it loaded
// (all give equal results).
#pragma once

#include <atomic>
#include <chrono>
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
  // `table` lists variants slowest first; the last supported one wins,
  // unless a trial workload is given.
  constexpr explicit VariantSet(std::span<const Variant<Fn>> table) noexcept : table_(table) {}
  // `trial(fn)` runs a short, fixed workload (a few microseconds) on fn.
  constexpr VariantSet(std::span<const Variant<Fn>> table, void (*trial)(Fn) noexcept) noexcept
      : table_(table), trial_(trial) {}

  const Variant<Fn>& active() noexcept {
    const Variant<Fn>* v = active_.load(std::memory_order_acquire);
    if (v == nullptr) {
      v = best();
      active_.store(v, std::memory_order_release);
    }
    return *v;
  }

  // The variant chosen on first use; decided once (two threads racing here
  // both store a valid choice).
  const Variant<Fn>* best() noexcept {
    const Variant<Fn>* v = best_.load(std::memory_order_acquire);
    if (v == nullptr) {
      v = choose();
      best_.store(v, std::memory_order_release);
    }
    return v;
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
  const Variant<Fn>* choose() const noexcept {
    const Variant<Fn>* pick = &table_.front();
    if (trial_ != nullptr) {
      auto fastest = std::chrono::nanoseconds::max();
      for (const auto& v : table_) {
        if (!v.supported()) continue;
        const auto took = timed(v.fn);
        if (took < fastest) {
          fastest = took;
          pick = &v;
        }
      }
      return pick;
    }
    for (const auto& v : table_)
      if (v.supported()) pick = &v;
    return pick;
  }

  // The best of three runs of the trial (after one to warm caches).
  std::chrono::nanoseconds timed(Fn fn) const noexcept {
    using clock = std::chrono::steady_clock;
    trial_(fn);
    auto best_run = std::chrono::nanoseconds::max();
    for (int i = 0; i < 3; i++) {
      const auto t0 = clock::now();
      trial_(fn);
      const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0);
      if (took < best_run) best_run = took;
    }
    return best_run;
  }

  std::span<const Variant<Fn>> table_;
  void (*trial_)(Fn) noexcept = nullptr;
  std::atomic<const Variant<Fn>*> active_{nullptr};
  std::atomic<const Variant<Fn>*> best_{nullptr};
};

inline bool always() noexcept { return true; }

}  // namespace velkor::crypto

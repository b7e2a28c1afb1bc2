// Run-time choice between the implementations of one primitive.
//
// Each primitive lists its implementations best first, the portable one last
// (always supported). The first call picks the best one the CPU supports and
// keeps it for the life of the process; tests and benchmarks may switch to
// any supported one with use() to run every path over the same inputs. The
// choice is one atomic pointer, so a switch is safe but meant for tests.
//
// A primitive whose vector form is not faster on every CPU that has the
// instructions (one long chain of dependent operations meets a vector unit
// of longer latency than the scalar one) gives a trial instead: a short,
// fixed workload, timed once on each supported implementation; the fastest
// is chosen and kept.
#pragma once

#include <atomic>
#include <chrono>
#include <span>
#include <string_view>

namespace velkor {

template <class Impl>
class Dispatch {
 public:
  explicit constexpr Dispatch(std::span<const Impl> impls) : impls_(impls) {}
  // `trial` runs a few microseconds of work on the implementation it is given.
  constexpr Dispatch(std::span<const Impl> impls, void (*trial)(const Impl&) noexcept)
      : impls_(impls), trial_(trial) {}

  const Impl& get() noexcept {
    const Impl* p = active_.load(std::memory_order_acquire);
    if (!p) {
      p = &best();
      active_.store(p, std::memory_order_release);
    }
    return *p;
  }

  std::span<const Impl> all() const noexcept { return impls_; }

  // Makes the named implementation active; false when unknown or unsupported.
  bool use(std::string_view name) noexcept {
    for (const Impl& i : impls_) {
      if (name == i.name && i.supported()) {
        active_.store(&i, std::memory_order_release);
        return true;
      }
    }
    return false;
  }

  // Back to the automatic choice.
  void reset() noexcept { active_.store(&best(), std::memory_order_release); }

 private:
  const Impl& best() noexcept {
    if (trial_ == nullptr) {
      for (const Impl& i : impls_)
        if (i.supported()) return i;
      return impls_.back();
    }
    const Impl* p = fastest_.load(std::memory_order_acquire);
    if (!p) {  // two threads racing here both store a valid choice
      p = &fastest();
      fastest_.store(p, std::memory_order_release);
    }
    return *p;
  }

  const Impl& fastest() const noexcept {
    const Impl* pick = &impls_.back();
    auto best_time = std::chrono::nanoseconds::max();
    for (const Impl& i : impls_) {
      if (!i.supported()) continue;
      const auto t = timed(i);
      if (t < best_time) {
        best_time = t;
        pick = &i;
      }
    }
    return *pick;
  }

  // The quickest of three runs, after one that warms the caches.
  std::chrono::nanoseconds timed(const Impl& i) const noexcept {
    using clock = std::chrono::steady_clock;
    trial_(i);
    auto quickest = std::chrono::nanoseconds::max();
    for (int run = 0; run < 3; run++) {
      const auto t0 = clock::now();
      trial_(i);
      const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0);
      if (took < quickest) quickest = took;
    }
    return quickest;
  }

  std::span<const Impl> impls_;
  void (*trial_)(const Impl&) noexcept = nullptr;
  std::atomic<const Impl*> active_{nullptr};
  std::atomic<const Impl*> fastest_{nullptr};
};

inline bool always_supported() noexcept { return true; }

}  // namespace velkor

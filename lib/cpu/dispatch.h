// Run-time choice between the implementations of one primitive.
//
// Each primitive lists its implementations best first, the portable one last
// (always supported). The first call picks the best one the CPU supports and
// keeps it for the life of the process; tests and benchmarks may switch to
// any supported one with use() to run every path over the same inputs. The
// choice is one atomic pointer, so a switch is safe but meant for tests.
#pragma once

#include <atomic>
#include <span>
#include <string_view>

namespace velkor {

template <class Impl>
class Dispatch {
 public:
  explicit constexpr Dispatch(std::span<const Impl> impls) : impls_(impls) {}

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
  const Impl& best() const noexcept {
    for (const Impl& i : impls_)
      if (i.supported()) return i;
    return impls_.back();
  }

  std::span<const Impl> impls_;
  std::atomic<const Impl*> active_{nullptr};
};

inline bool always_supported() noexcept { return true; }

}  // namespace velkor

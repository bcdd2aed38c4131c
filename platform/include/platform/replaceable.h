#pragma once
// A hardware module's backend can be replaced process-wide for a while, so tests reach suite
// logic through a backend of their own.

#include <atomic>

namespace platform {

// Installs `replacement` as the backend of interface `Access` for the life of the guard, then puts
// back the one it replaced. Guards nest and end in reverse order.
template <class Access>
class ScopedReplacement {
 public:
  explicit ScopedReplacement(Access& replacement) : previous_(slot().exchange(&replacement)) {}
  ~ScopedReplacement() { slot().store(previous_); }
  ScopedReplacement(const ScopedReplacement&) = delete;
  ScopedReplacement& operator=(const ScopedReplacement&) = delete;

  // The installed replacement, or nullptr.
  static Access* current() { return slot().load(); }

 private:
  static std::atomic<Access*>& slot() {
    static std::atomic<Access*> installed{nullptr};
    return installed;
  }

  Access* previous_;
};

}  // namespace platform

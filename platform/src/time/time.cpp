/*
 * Supplies the process's notion of time: a scaled clock whose milliseconds are real elapsed time
 * multiplied by a scale factor, or a FakeClock installed by tests. Every free function goes
 * through clock(), which returns the installed clock if there is one and the scaled singleton
 * otherwise. Waits never sleep to a deadline in one go. They ask the clock for a real slice until
 * an appliance-time deadline, sleep that long and ask again, so a scale change or a fake advance
 * is noticed. ScopedFakeClock installs a FakeClock for its lifetime and restores the previous
 * clock afterwards.
 */
#include "platform/time.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform::time {
namespace {

using std::chrono::nanoseconds;

// Long real waits still look at the clock now and then, so a changed scale takes effect.
constexpr nanoseconds kMaxRealSlice = std::chrono::minutes(1);
// A fake clock never reaches a deadline by itself, so waiters sleep 1 ms of real time and ask
// again. Each such request counts as a poll for await_waiter.
constexpr nanoseconds kFakePollSlice = std::chrono::milliseconds(1);

// Falls back to 1.0 for missing or empty text, trailing junk, a non-finite value, zero or a
// negative value. For example, "2.5" gives 2.5 and "2x" gives 1.0.
double scale_from_environment() {
  const char* text = std::getenv("APPLIANCE_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
  return value;
}

// Appliance time = real time elapsed since the process start x scale. A new scale starts a new
// segment at the current appliance time, so the clock stays continuous.
class ScaledClock final : public Clock {
 public:
  ScaledClock() : origin_(std::chrono::steady_clock::now()), scale_(scale_from_environment()) {}

  std::uint64_t monotonic_ms() override {
    std::lock_guard lock(mutex_);
    return now_locked();
  }

  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }

  nanoseconds real_slice_until(std::uint64_t deadline_ms) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = now_locked();
    if (now >= deadline_ms) return nanoseconds::zero();
    // For example, 10 appliance ms left at scale 2 gives ceil(10 * 1e6 / 2) = 5,000,000 ns, which
    // is 5 ms of real time. The result is capped at kMaxRealSlice and kept at 1 ns or more, so a
    // remaining wait never returns zero, which callers read as "deadline reached".
    const double real_ns = std::ceil(static_cast<double>(deadline_ms - now) * 1e6 / scale_);
    if (real_ns >= static_cast<double>(kMaxRealSlice.count())) return kMaxRealSlice;
    return nanoseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(real_ns)));
  }

  double scale() {
    std::lock_guard lock(mutex_);
    return scale_;
  }

  void set_scale(double s) {
    std::lock_guard lock(mutex_);
    // The current time must be captured with the old origin and scale before both are replaced.
    // Doing it the other way round would make the clock jump.
    base_ms_ = now_locked();
    origin_ = std::chrono::steady_clock::now();
    scale_ = s;
  }

 private:
  std::uint64_t now_locked() const {
    const auto real_ns = std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - origin_).count();
    // The caller holds mutex_. The value is truncated to whole milliseconds.
    return base_ms_ + static_cast<std::uint64_t>(static_cast<double>(real_ns) * scale_ / 1e6);
  }

  std::mutex mutex_;
  std::chrono::steady_clock::time_point origin_;
  std::uint64_t base_ms_ = 0;
  double scale_;
};

// Built on first use, which also reads the environment variable just that once.
ScaledClock& scaled_clock() {
  static ScaledClock instance;
  return instance;
}

// Null means the scaled clock is in use. The pointer is atomic so clock() can read it while a
// ScopedFakeClock swaps it.
std::atomic<Clock*> g_installed{nullptr};

}  // namespace

double scale() { return scaled_clock().scale(); }

void set_scale(double s) {
  if (s > 0.0 && std::isfinite(s)) scaled_clock().set_scale(s);
}

Clock& clock() {
  Clock* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : scaled_clock();
}

FakeClock::FakeClock(std::chrono::system_clock::time_point wall_start) : wall_start_(wall_start) {}

std::uint64_t FakeClock::monotonic_ms() { return now_ms_.load(); }

std::chrono::system_clock::time_point FakeClock::wall_now() {
  // Advancing the fake monotonic time moves the wall clock with it. set_wall only shifts
  // wall_offset_ms_.
  const auto ms = static_cast<std::int64_t>(now_ms_.load()) + wall_offset_ms_.load();
  return wall_start_ + std::chrono::milliseconds(ms);
}

nanoseconds FakeClock::real_slice_until(std::uint64_t deadline_ms) {
  // Only waits that are still pending count as polls.
  if (now_ms_.load() >= deadline_ms) return nanoseconds::zero();
  polls_.fetch_add(1);
  return kFakePollSlice;
}

bool FakeClock::await_waiter(std::chrono::milliseconds limit) {
  // A waiter polls every slice, so two new polls mean one is waiting now, not merely was.
  const std::uint64_t seen = polls_.load();
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (polls_.load() < seen + 2) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kFakePollSlice);
  }
  return true;
}

void FakeClock::advance(std::chrono::milliseconds by) {
  // Zero or negative steps are ignored, so fake time never goes backwards.
  if (by.count() > 0) now_ms_.fetch_add(static_cast<std::uint64_t>(by.count()));
}

void FakeClock::set_wall(std::chrono::system_clock::time_point wall) {
  const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(wall - wall_start_).count();
  // The offset is chosen so wall_now returns wall right away. For example, with wall_start T and
  // now_ms_ 500, set_wall(T + 2000 ms) stores 1500.
  wall_offset_ms_.store(since_start - static_cast<std::int64_t>(now_ms_.load()));
}

// exchange returns the clock installed before, which may be null. Nested scopes therefore restore
// clocks in reverse order.
ScopedFakeClock::ScopedFakeClock(FakeClock& fake) : previous_(g_installed.exchange(&fake)) {}

ScopedFakeClock::~ScopedFakeClock() { g_installed.store(previous_); }

void sleep_ms(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  const std::uint64_t deadline = deadline_after(ms);
  for (;;) {
    const nanoseconds slice = clock().real_slice_until(deadline);
    // Loops because each slice is capped at one minute, or at 1 ms for a fake clock. It returns
    // once the clock reports the deadline reached.
    if (slice <= nanoseconds::zero()) return;
    std::this_thread::sleep_for(slice);
  }
}

// Truncates to 32 bits, so the value wraps after 2^32 appliance milliseconds.
DWORD tick_count() { return static_cast<DWORD>(clock().monotonic_ms()); }

std::uint64_t tick_count64() { return clock().monotonic_ms(); }

std::chrono::system_clock::time_point now() { return clock().wall_now(); }

std::time_t now_time_t() { return std::chrono::system_clock::to_time_t(now()); }

std::uint64_t deadline_after(DWORD timeout_ms) {
  // kNoDeadline is what wait_any treats as an unlimited wait.
  if (timeout_ms == kInfinite) return kNoDeadline;
  return clock().monotonic_ms() + timeout_ms;
}

}  // namespace platform::time

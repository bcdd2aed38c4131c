#pragma once
// Every sleep, timed wait and clock of the suite goes through here: a process-wide time scale
// (APPLIANCE_TIME_SCALE; 100 makes a 60 s wait last 0.6 s) and an injectable fake clock for tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/types.h"

namespace platform::time {

// Appliance time runs `scale()` times faster than real time. Read from APPLIANCE_TIME_SCALE at first
// use (a missing, non-numeric or non-positive value gives 1). Changing it never makes the clock go back.
double scale();
void set_scale(double s);

class Clock {
 public:
  virtual ~Clock() = default;
  // Appliance milliseconds since an arbitrary fixed start; never goes back.
  virtual std::uint64_t monotonic_ms() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // How long (real time) a waiter may block before it must look at the clock again, to reach
  // `deadline_ms` (appliance, monotonic). Zero when the deadline has been reached.
  virtual std::chrono::nanoseconds real_slice_until(std::uint64_t deadline_ms) = 0;
};

// The clock in use: the scaled process clock, unless a fake one is installed.
Clock& clock();

// A manual clock for tests. Waits and sleeps block until `advance` moves it to their deadline.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{});
  std::uint64_t monotonic_ms() override;
  std::chrono::system_clock::time_point wall_now() override;
  std::chrono::nanoseconds real_slice_until(std::uint64_t deadline_ms) override;

  // Moves the monotonic and the wall clock forward together.
  void advance(std::chrono::milliseconds by);
  void set_wall(std::chrono::system_clock::time_point wall);
  // Waits in real time, up to `limit`, until some thread is inside a timed wait on this clock, so
  // a test can advance only after the waiter has taken its deadline. False when none came.
  bool await_waiter(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  std::atomic<std::uint64_t> now_ms_{0};
  std::atomic<std::uint64_t> polls_{0};  // timed-wait polls seen, for await_waiter
  std::atomic<std::int64_t> wall_offset_ms_{0};
  std::chrono::system_clock::time_point wall_start_;
};

// Installs `fake` process-wide for the life of the guard, then puts back the clock it replaced.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(FakeClock& fake);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

 private:
  Clock* previous_;
};

// Sleeps `ms` of appliance time (0 yields; kInfinite never returns).
void sleep_ms(DWORD ms);
// Appliance milliseconds since the process started, wrapping at 32 bits like a tick count.
DWORD tick_count();
std::uint64_t tick_count64();
// Current wall time of the installed clock.
std::chrono::system_clock::time_point now();
std::time_t now_time_t();

// Appliance deadline `timeout_ms` from now; kInfinite gives kNoDeadline.
inline constexpr std::uint64_t kNoDeadline = UINT64_MAX;
std::uint64_t deadline_after(DWORD timeout_ms);

}  // namespace platform::time

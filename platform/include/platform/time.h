#pragma once
// Every sleep, timed wait and clock of the suite goes through here: a process-wide time scale
// (APPLIANCE_TIME_SCALE; 100 makes a 60 s wait last 0.6 s) and an injectable fake clock for tests.

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <memory>

#include "platform/types.h"

namespace platform::time {

// Appliance time runs `scale()` times faster than real time. Default from APPLIANCE_TIME_SCALE, else 1.
double scale();
void set_scale(double s);

class Clock {
 public:
  virtual ~Clock() = default;
  // Appliance milliseconds since an arbitrary fixed start; never goes back.
  virtual std::uint64_t monotonic_ms() = 0;
  // The wall clock in appliance time.
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // How long (real time) a waiter may block before it must look at the clock again, to reach
  // `deadline_ms` (appliance, monotonic). Zero when the deadline has passed.
  virtual std::chrono::nanoseconds real_slice_until(std::uint64_t deadline_ms) = 0;
};

// The clock in use: the scaled system clocks, unless a fake one is installed.
Clock& clock();

// A manual clock for tests. Waits and sleeps block until `advance` moves it past their deadline.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{});
  std::uint64_t monotonic_ms() override;
  std::chrono::system_clock::time_point wall_now() override;
  std::chrono::nanoseconds real_slice_until(std::uint64_t deadline_ms) override;

  void advance(std::chrono::milliseconds by);
  void set_wall(std::chrono::system_clock::time_point wall);

 private:
  std::atomic<std::uint64_t> now_ms_{0};
  std::atomic<std::int64_t> wall_offset_ms_{0};
  std::chrono::system_clock::time_point wall_start_;
};

// Installs `fake` for the life of the guard (process-wide), then restores the real clock.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(FakeClock& fake);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;
};

// Sleeps `ms` of appliance time.
void sleep_ms(DWORD ms);
// Appliance milliseconds since an arbitrary start, wrapping at 32 bits like a tick count.
DWORD tick_count();
std::uint64_t tick_count64();
// Current wall time (appliance clock) as time_t / local broken-down time.
std::chrono::system_clock::time_point now();
std::time_t now_time_t();

// Appliance deadline `timeout_ms` from now; kInfinite gives UINT64_MAX.
std::uint64_t deadline_after(DWORD timeout_ms);

}  // namespace platform::time

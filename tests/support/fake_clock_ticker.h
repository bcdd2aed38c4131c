#pragma once
// A background ticker for tests that let real threads sleep on the platform's fake clock.

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/time.h"

namespace testing_support {

// Moves the fake clock on by `step` about every real millisecond (as often as a sleeper looks at
// it) while it lives, so sleeping threads make progress. A loaded machine lets the clock run ahead
// of the threads, so the tests assert orders, counts and least gaps, never exact times.
class Ticker {
 public:
  Ticker(platform::time::FakeClock& clock, std::chrono::milliseconds step)
      : thread_([this, &clock, step] {
          while (!stop_) {
            clock.advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~Ticker() {
    stop_ = true;
    thread_.join();
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support

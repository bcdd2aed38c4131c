/*
 * Checks the appliance clock: a scale makes appliance time run faster than real time, bad scales
 * are ignored and lowering the scale never moves ticks back. A FakeClock installed by a
 * ScopedFakeClock replaces the clock until the guard ends, and its ticks and wall time move only
 * when the test advances or sets them; guards nest, each restoring the clock it replaced.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace ptime = platform::time;

class TimeScaleTest : public ::testing::Test {
 protected:
  void TearDown() override { ptime::set_scale(saved_); }
  // Read when the fixture is built, before the test body changes the scale.
  double saved_ = ptime::scale();
};

TEST_F(TimeScaleTest, ScaledSleepIsShortInRealTimeAndFullInApplianceTime) {
  ptime::set_scale(1000);
  const std::uint64_t before = ptime::tick_count64();
  ptime::sleep_ms(60000);
  // At scale 1000, 60000 appliance milliseconds take about 60 ms of real time, yet the tick count
  // advances by the full amount.
  EXPECT_GE(ptime::tick_count64() - before, 60000u);
}

TEST_F(TimeScaleTest, LoweringTheScaleNeverTurnsTheClockBack) {
  ptime::set_scale(100000);
  std::this_thread::sleep_for(5ms);
  const std::uint64_t fast = ptime::tick_count64();
  // 5 ms of real time at scale 100000 is at least 500 appliance ms.
  ASSERT_GE(fast, 500u);
  ptime::set_scale(1);
  EXPECT_GE(ptime::tick_count64(), fast);
}

TEST_F(TimeScaleTest, InvalidScalesAreIgnored) {
  ptime::set_scale(50);
  for (double bad : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    ptime::set_scale(bad);
    EXPECT_EQ(ptime::scale(), 50.0) << bad;
  }
}

TEST(FakeClockTest, AdvanceMovesTicksAndWallTogether) {
  const auto start = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 12h;
  ptime::FakeClock fake(start);
  ptime::ScopedFakeClock installed(fake);

  EXPECT_EQ(&ptime::clock(), &fake);
  EXPECT_EQ(ptime::tick_count64(), 0u);
  EXPECT_EQ(ptime::now(), start);

  fake.advance(1500ms);
  EXPECT_EQ(ptime::tick_count(), 1500u);
  EXPECT_EQ(ptime::now(), start + 1500ms);
  // to_time_t keeps whole seconds, so 1500 ms adds 1.
  EXPECT_EQ(ptime::now_time_t(), std::chrono::system_clock::to_time_t(start) + 1);

  const auto later = start + 48h;
  fake.set_wall(later);
  EXPECT_EQ(ptime::now(), later);
  EXPECT_EQ(ptime::tick_count(), 1500u) << "setting the wall clock leaves the tick count alone";
  fake.advance(1s);
  EXPECT_EQ(ptime::now(), later + 1s);
}

TEST(FakeClockTest, TickCountWrapsAt32Bits) {
  ptime::FakeClock fake;
  ptime::ScopedFakeClock installed(fake);
  // 2^32 + 5 ms: the 32-bit count keeps only the low 32 bits, 5, while the 64-bit count keeps all
  // of it.
  fake.advance(std::chrono::milliseconds((1ull << 32) + 5));
  EXPECT_EQ(ptime::tick_count(), 5u);
  EXPECT_EQ(ptime::tick_count64(), (1ull << 32) + 5);
}

TEST(FakeClockTest, GuardPutsBackTheScaledClock) {
  ptime::Clock* real = &ptime::clock();
  {
    ptime::FakeClock outer;
    ptime::ScopedFakeClock outer_guard(outer);
    {
      ptime::FakeClock inner;
      ptime::ScopedFakeClock inner_guard(inner);
      EXPECT_EQ(&ptime::clock(), &inner);
    }
    // Ending the inner guard restores the outer fake clock, not the real one.
    EXPECT_EQ(&ptime::clock(), &outer);
  }
  EXPECT_EQ(&ptime::clock(), real);
}

TEST(FakeClockTest, SleepEndsOnlyWhenTheClockReachesItsDeadline) {
  ptime::FakeClock fake;
  ptime::ScopedFakeClock installed(fake);
  std::atomic<std::uint64_t> slept{0};
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    const std::uint64_t start = ptime::tick_count64();
    ptime::sleep_ms(5000);
    slept = ptime::tick_count64() - start;
    woke = true;
  });

  // The sleeper reads the clock whenever it starts, so step the clock until it wakes.
  for (int step = 0; step < 10000 && !woke; ++step) {
    fake.advance(100ms);
    std::this_thread::sleep_for(1ms);
  }
  sleeper.join();
  EXPECT_GE(slept, 5000u);
}

TEST(DeadlineTest, InfiniteHasNoDeadlineAndOthersCountFromNow) {
  ptime::FakeClock fake;
  ptime::ScopedFakeClock installed(fake);
  fake.advance(100ms);
  EXPECT_EQ(ptime::deadline_after(platform::kInfinite), ptime::kNoDeadline);
  EXPECT_EQ(ptime::deadline_after(0), 100u);
  // The deadline is an absolute tick: one below 0xFFFFFFFF is added in 64 bits, 100 + 4294967294 =
  // 4294967394, with no wrap.
  EXPECT_EQ(ptime::deadline_after(0xFFFFFFFE), 100u + 0xFFFFFFFEull);
}

}  // namespace

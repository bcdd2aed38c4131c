/*
 * Exercises the platform's events, wait_any, named mutexes and threads, with timeouts measured on
 * the scaled or the fake clock. Every test owns a TempMachine, and named objects are files in its
 * run/objects folder, so one name reaches the same object from several handles and from several
 * processes. Cross-process cases fork a child, either through run_in_child, which returns the
 * child's exit status, or through HoldingChild, which must report ready before the parent looks
 * and which the test can kill. Event tests run twice, once unnamed and once named, and both kinds
 * must behave alike.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/app.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "holding_child.h"
#include "temp_machine.h"

namespace {

using namespace std::chrono_literals;
using platform::DWORD;
using platform::Event;
using platform::kInfinite;
using platform::kWaitFailed;
using platform::kWaitObject0;
using platform::kWaitTimeout;
using platform::NamedMutex;
using platform::Thread;
using platform::Waitable;

// Runs `body` in a forked child and returns its exit status.
int run_in_child(const std::function<int()>& body) {
  // The child runs body and leaves with _exit, so no destructors, atexit handlers or
  // test-framework teardown run in the forked copy.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that did not exit normally, for example one ended by a signal, yields -1, which no
  // body here returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using testing_support::HoldingChild;

bool eventually(const std::function<bool()>& condition) {
  // Polls about every millisecond for up to 10 s of real time; the last check after the loop still
  // counts a condition that turned true at the deadline.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

class SyncTest : public ::testing::Test {
 protected:
  testing_support::TempMachine machine_;
};

// Unnamed (eventfd) and named (FIFO) events must behave the same.
class EventKindTest : public SyncTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<Event> make(bool manual_reset, bool initially_set) {
    return GetParam() ? Event::create_named("KindTest", manual_reset, initially_set)
                      : Event::create(manual_reset, initially_set);
  }
};

TEST_P(EventKindTest, ManualKeepsItsSignalAutoGivesItToOneWait) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    // The event dies at the end of each pass, so the named case creates "KindTest" afresh with the
    // new mode instead of opening the live one, which would keep its creator's mode.
    auto event = make(manual, true);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->wait(0), kWaitObject0);
    EXPECT_EQ(event->is_set(), manual);
    EXPECT_EQ(event->wait(0), manual ? kWaitObject0 : kWaitTimeout);

    EXPECT_TRUE(event->reset());
    EXPECT_FALSE(event->is_set());
    EXPECT_EQ(event->wait(0), kWaitTimeout);

    // Setting a signalled event adds nothing: one wait takes it all.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(event->set());
    // Three sets still make one signal, so an auto-reset event times out on the second wait.
    EXPECT_EQ(event->wait(0), kWaitObject0);
    EXPECT_EQ(event->wait(0), manual ? kWaitObject0 : kWaitTimeout);
  }
}

TEST_P(EventKindTest, AutoResetSetReleasesExactlyOneBlockedWaiter) {
  auto event = make(false, false);
  ASSERT_TRUE(event);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (event->wait(kInfinite) == kWaitObject0) ++woken;
  };
  std::thread first(waiter), second(waiter);

  event->set();
  ASSERT_TRUE(eventually([&] { return woken == 1; }));
  // Gives the second waiter time to wake wrongly before checking that the count stays at 1.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(event->is_set());

  event->set();
  first.join();
  second.join();
  EXPECT_EQ(woken, 2);
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, EventKindTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST_F(SyncTest, WaitAnyServesTheLowestSignalledIndexAndConsumesOnlyIt) {
  auto manual = Event::create(true, false);
  auto automatic = Event::create(false, false);
  auto named = Event::create_named("WaitAny", false, false);
  ASSERT_TRUE(manual && automatic && named);
  const std::array<Waitable*, 3> objects{manual.get(), automatic.get(), named.get()};

  EXPECT_EQ(platform::wait_any(objects, 0), kWaitTimeout);

  automatic->set();
  named->set();
  // automatic and named are both set; index 1 wins and only it is consumed, so named is still set
  // for the next call.
  EXPECT_EQ(platform::wait_any(objects, 0), kWaitObject0 + 1);
  EXPECT_TRUE(named->is_set());
  EXPECT_EQ(platform::wait_any(objects, 0), kWaitObject0 + 2);
  EXPECT_EQ(platform::wait_any(objects, 0), kWaitTimeout);

  manual->set();
  automatic->set();
  EXPECT_EQ(platform::wait_any(objects, 0), kWaitObject0);
  // A manual event is not consumed, so index 0 is served again and automatic, at index 1, keeps
  // its signal.
  EXPECT_EQ(platform::wait_any(objects, 0), kWaitObject0);
  EXPECT_TRUE(automatic->is_set());

  manual->reset();
  automatic->reset();
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    named->set();
  });
  EXPECT_EQ(platform::wait_any(objects, kInfinite), kWaitObject0 + 2);
  setter.join();
}

TEST_F(SyncTest, WaitAnyFailsOnBadObjects) {
  struct RawFd final : Waitable {
    explicit RawFd(int fd) : fd(fd) {}
    int wait_fd() const override { return fd; }
    bool acquire_after_wait() override { return true; }
    int fd;
  };
  RawFd negative(-1), closed(1 << 20);
  auto good = Event::create(true, true);
  const struct {
    const char* what;
    std::vector<Waitable*> objects;
    DWORD error;
  } cases[] = {
      {"no objects", {}, platform::kErrorInvalidParameter},
      {"null object", {good.get(), nullptr}, platform::kErrorInvalidHandle},
      {"negative descriptor", {&negative}, platform::kErrorInvalidHandle},
      {"descriptor not open", {&closed, good.get()}, platform::kErrorInvalidHandle},
  };
  for (const auto& c : cases) {
    platform::set_last_error(0);
    // The call fails even when a signalled event sits before or after the bad object, so every
    // object is checked before any is served.
    EXPECT_EQ(platform::wait_any(c.objects, 0), kWaitFailed) << c.what;
    EXPECT_EQ(platform::last_error(), c.error) << c.what;
  }
}

TEST_F(SyncTest, TimeoutRunsOnApplianceTime) {
  const double saved = platform::time::scale();
  platform::time::set_scale(1000);
  auto event = Event::create(false, false);
  // At scale 1000, 60000 appliance milliseconds pass in about 60 ms of real time; on the real
  // clock this wait would take a minute.
  EXPECT_EQ(event->wait(60000), kWaitTimeout);
  platform::time::set_scale(saved);
}

TEST_F(SyncTest, UnderAFakeClockAWaitTimesOutOnlyWhenTheClockGetsThere) {
  platform::time::FakeClock fake;
  platform::time::ScopedFakeClock installed(fake);
  auto event = Event::create(false, false);
  std::atomic<DWORD> result{kWaitFailed};
  std::atomic<std::uint64_t> waited{0};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    const std::uint64_t start = platform::time::tick_count64();
    // The event is never set, so only the 5000 ms timeout ends this wait.
    result = event->wait(5000);
    waited = platform::time::tick_count64() - start;
    returned = true;
  });

  // The waiter reads the clock whenever it starts, so step the clock until it returns.
  for (int step = 0; step < 10000 && !returned; ++step) {
    // 10000 steps of 100 ms reach far past 5000 ms; the real 1 ms sleep gives the waiter time to
    // see each step. The result is checked with at-least because a step may overshoot the
    // deadline.
    fake.advance(100ms);
    std::this_thread::sleep_for(1ms);
  }
  waiter.join();
  EXPECT_EQ(result, kWaitTimeout);
  EXPECT_GE(waited, 5000u);
}

TEST_F(SyncTest, NamedEventSetByAnotherProcessWakesItsCreator) {
  auto event = Event::create_named("NasCallEvent", true, false);
  ASSERT_TRUE(event);
  // Creating a name nobody holds leaves the last error at success, unlike creating a live name.
  EXPECT_EQ(platform::last_error(), platform::kErrorSuccess);

  std::atomic<int> child_status{-1};
  // The fork runs on another thread so this one can block in wait meanwhile; the child sleeps 30
  // ms first so the wait is likely under way. Exit 1 means the open failed, 2 that set failed.
  std::thread child([&] {
    child_status = run_in_child([] {
      std::this_thread::sleep_for(30ms);
      auto opened = Event::open_named("NasCallEvent");
      if (!opened) return 1;
      return opened->set() ? 0 : 2;
    });
  });
  EXPECT_EQ(event->wait(10000), kWaitObject0);
  child.join();
  EXPECT_EQ(child_status, 0);
}

TEST_F(SyncTest, CreatingALiveNamedEventOpensItWithTheCreatorsMode) {
  auto creator = Event::create_named("Shared", true, false);
  ASSERT_TRUE(creator);
  // Creating a live name opens the existing event: the last error is already-exists, the mode is
  // the creator's manual reset and this call's initial state is ignored.
  auto second = Event::create_named("Shared", false, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(platform::last_error(), platform::kErrorAlreadyExists);
  EXPECT_TRUE(second->manual_reset());
  EXPECT_FALSE(creator->is_set()) << "the second creation's initial state is ignored";

  second->set();
  EXPECT_EQ(creator->wait(0), kWaitObject0);
  EXPECT_EQ(creator->wait(0), kWaitObject0) << "manual reset, as created";
}

TEST_F(SyncTest, OpeningANamedEventNobodyHoldsFails) {
  Event::create_named("ClosedAgain", false, true).reset();
  for (const char* name : {"NeverCreated", "ClosedAgain"}) {
    platform::set_last_error(0);
    // Once its last holder has gone, a name fails to open just like one never created, with
    // file-not-found.
    EXPECT_EQ(Event::open_named(name), nullptr) << name;
    EXPECT_EQ(platform::last_error(), platform::kErrorFileNotFound) << name;
  }
}

TEST_F(SyncTest, FifoLeftByAKilledProcessIsMadeAfresh) {
  std::unique_ptr<Event> held;
  HoldingChild child([&] {
    held = Event::create_named("Stale", true, true);
    return held != nullptr;
  });
  ASSERT_TRUE(child.ready());
  {
    auto opened = Event::open_named("Stale");
    ASSERT_TRUE(opened);
    // The parent sees the state set by the child's creation, so the named event is shared across
    // processes.
    EXPECT_TRUE(opened->is_set());
  }
  child.kill();
  ASSERT_TRUE(std::filesystem::exists(platform::named_object_path("Stale", ".event")));

  auto fresh = Event::create_named("Stale", false, false);
  ASSERT_TRUE(fresh);
  // Although the killed child left the FIFO file behind, creation reports success rather than
  // already-exists and takes the new auto-reset mode and unset state.
  EXPECT_EQ(platform::last_error(), platform::kErrorSuccess);
  EXPECT_FALSE(fresh->is_set());
  EXPECT_FALSE(fresh->manual_reset());
}

TEST_F(SyncTest, ObjectNamesStayInsideTheObjectFolder) {
  const auto folder = platform::app::machine_root() / "run/objects";
  const char* names[] = {"../../escape", "a/b", "a%2Fb", "..", ".", "Global\\Evt", "\xE5\x90\x8D\xE5\x89\x8D"};
  std::set<std::string> paths;
  for (const char* name : names) {
    const std::filesystem::path path = platform::named_object_path(name, ".event");
    // Every name, even one with dot segments or separators, maps to a file directly inside the
    // object folder.
    EXPECT_EQ(path.parent_path(), folder) << name;
    paths.insert(path.string());

    auto created = Event::create_named(name, true, false);
    ASSERT_TRUE(created) << name;
    auto opened = Event::open_named(name);
    ASSERT_TRUE(opened) << name;
    // Setting through the opened handle shows on the created one, so both resolve to one object;
    // the set at the end proves distinct names never share a file.
    opened->set();
    EXPECT_TRUE(created->is_set()) << name;
  }
  EXPECT_EQ(paths.size(), std::size(names)) << "distinct names share a file";
}

TEST_F(SyncTest, NamedMutexHeldByAnotherProcessUntilItDies) {
  std::unique_ptr<NamedMutex> held;
  HoldingChild child([&] {
    bool exists = true;
    held = NamedMutex::create("SingleInstance", exists);
    // The child reports ready only if it created and owns the mutex and the mutex did not exist
    // before.
    return held && held->owned() && !exists;
  });
  ASSERT_TRUE(child.ready());

  bool exists = false;
  // While the child holds it, create here still returns a mutex, but one that reports it exists
  // and is not owned.
  auto second = NamedMutex::create("SingleInstance", exists);
  ASSERT_TRUE(second);
  EXPECT_TRUE(exists);
  EXPECT_EQ(platform::last_error(), platform::kErrorAlreadyExists);
  EXPECT_FALSE(second->owned());

  child.kill();
  // The child's death frees the name: the next create finds nothing existing and owns the mutex.
  auto after = NamedMutex::create("SingleInstance", exists);
  ASSERT_TRUE(after);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(after->owned());
}

TEST_F(SyncTest, NamedMutexIsFreeOnceItsHolderIsDestroyed) {
  const auto try_take = [] {
    bool exists = false;
    auto mutex = NamedMutex::create("SingleInstance", exists);
    if (!mutex) return 3;
    // Exit codes: 0 owned anew, 1 already exists, 2 not reported as existing yet not owned, 3
    // creation failed.
    return exists ? 1 : (mutex->owned() ? 0 : 2);
  };
  bool exists = true;
  auto mine = NamedMutex::create("SingleInstance", exists);
  ASSERT_TRUE(mine && mine->owned());
  EXPECT_FALSE(exists);
  EXPECT_EQ(run_in_child(try_take), 1);
  mine.reset();
  EXPECT_EQ(run_in_child(try_take), 0);
}

TEST_F(SyncTest, TimedJoinWaitsForTheBody) {
  auto release = Event::create(true, false);
  auto slow = Thread::start([&] {
    release->wait(kInfinite);
    return DWORD{7};
  });
  ASSERT_TRUE(slow);
  // Until the body returns, join times out and the exit code reads kStillActive; afterwards the
  // exit code is the body's return value.
  EXPECT_EQ(slow->join(50), kWaitTimeout);
  EXPECT_FALSE(slow->finished());
  EXPECT_EQ(slow->exit_code(), platform::kStillActive);
  release->set();
  EXPECT_EQ(slow->join(10000), kWaitObject0);
  EXPECT_EQ(slow->exit_code(), 7u);

  auto fast = Thread::start([] { return DWORD{3}; });
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->join(10000), kWaitObject0);
  EXPECT_TRUE(fast->finished());
  EXPECT_EQ(fast->exit_code(), 3u);
  auto unset = Event::create(false, false);
  const std::array<Waitable*, 2> objects{unset.get(), &fast->done()};
  EXPECT_EQ(platform::wait_any(objects, 0), kWaitObject0 + 1);
  EXPECT_EQ(platform::wait_any(objects, 0), kWaitObject0 + 1) << "an ended thread stays signalled";
}

TEST_F(SyncTest, DestroyingAnUnfinishedThreadLetsItFinish) {
  std::shared_ptr<Event> release = Event::create(true, false);
  std::shared_ptr<Event> finished = Event::create(true, false);
  // The lambda holds its own copies of the shared pointers, so the events stay alive as long as
  // the body does, whatever happens to the Thread object.
  auto thread = Thread::start([release, finished] {
    release->wait(kInfinite);
    finished->set();
    return DWORD{0};
  });
  ASSERT_TRUE(thread);
  // Destroying the Thread must return without waiting for the body: release is set only
  // afterwards, so a waiting destructor would hang the test.
  thread.reset();
  release->set();
  EXPECT_EQ(finished->wait(10000), kWaitObject0);
}

}  // namespace

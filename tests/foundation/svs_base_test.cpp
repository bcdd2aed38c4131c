// The service framework driven in-process through a recording dispatcher backend: the control-code
// table, the control thread, the status sequence of a service's life and the fatal error report.

#include "foundation/svs_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "recording_dispatcher.h"
#include "temp_machine.h"

namespace {

namespace svc = platform::services;
using foundation::DWORD;
using foundation::SvsForm;

// The controls-accepted mask Run reports with RUNNING; the whole-life test expects the same mask
// on every STOP_PENDING report, and STOPPED accepts nothing.
constexpr DWORD kAcceptAll = 0x1FF;
constexpr auto kGuard = std::chrono::seconds(20);  // a failing test must not hang

// Waits (real time, bounded) until `done` holds; `done` runs under `lock`.
template <class Predicate>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Predicate done) {
  // wait_for with a predicate returns the predicate's last value, so false means the guard ran out
  // first; callers turn that into a failed assertion instead of a hang.
  return cv.wait_for(lock, kGuard, done);
}

using testing_support::RecordingDispatcher;

// A gate starts open; a test resets it to hold the next thread that waits on it, and set lets
// every held thread through and leaves the gate open.
std::unique_ptr<platform::Event> OpenGate() { return platform::Event::create(true, true); }

// A service whose hooks record their calls. Hooks on the control thread pass through `gate`, which
// a test closes to hold the control thread inside a hook.
class TestService final : public foundation::SvsBase {
 public:
  struct Hook {
    std::string text;  // "OnPause", "OnDeviceEvent 7", "OnUserControl 200", "sentinel"
    DWORD code;
    std::thread::id thread;
  };

  // Registers the object as ServiceInstance, which Start's static call to ServiceMainProc needs
  // because that call is given no object.
  explicit TestService(SvsForm form = SvsForm::Current)
      : foundation::SvsBase(L"TestSvc", L"Test Service", foundation::SERVICE_WIN32_OWN_PROCESS, form) {
    ServiceInstance = this;
  }

  // The whole-life test expects TestSvc and 日本 here from Start's UTF-8 argv, so the arguments
  // arrive already widened.
  void ParseArgs(DWORD argc, wchar_t** argv) override {
    for (DWORD i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  }
  // Runs on the service-main thread; waiting at initGate lets a test keep the service in
  // START_PENDING.
  void Init() override {
    serviceMainThread = std::this_thread::get_id();
    initGate->wait(platform::kInfinite);
    RunExitEvent = platform::Event::create(true, false);
    StopEvent = platform::Event::create(true, false);
  }
  // Run ends when the stop event or finishRun is set, the latter letting Run end with no stop at
  // all; runExitGate then lets a test hold Run after the stop, which keeps Stop waiting and
  // re-reporting STOP_PENDING.
  void Run() override {
    SetStatus(foundation::SERVICE_RUNNING, 0, 0, kAcceptAll);
    platform::Waitable* ends[] = {StopEvent.get(), finishRun.get()};
    platform::wait_any(ends, platform::kInfinite);
    runExitGate->wait(platform::kInfinite);
    RunExitEvent->set();
  }
  // With stopHangs, Stop sets the stop event so Run can end but itself waits at the gate, keeping
  // the control thread inside the hook; hooksReturned tells the test when it finally returns.
  void Stop() override {
    Record("Stop", 1);
    if (!stopHangs) return StopAndWaitForRunExit(*StopEvent, *RunExitEvent);
    StopEvent->set();
    gate->wait(platform::kInfinite);
    ++hooksReturned;
  }
  // cleanupBegun_ is raised before the base Cleanup, so WaitForCleanup can wake while that Cleanup
  // is still in its timed wait for the control thread; the events are released only after it
  // returns.
  void Cleanup() override {
    {
      std::lock_guard lock(mutex_);
      cleanupBegun_ = true;
      cv_.notify_all();
    }
    foundation::SvsBase::Cleanup();
    RunExitEvent.reset();
    StopEvent.reset();
  }

  // kKeepStatusValue for the accepted controls keeps the mask Run reported.
  void OnPause() override {
    Gated("OnPause", 2);
    SetStatus(foundation::SERVICE_PAUSED, 0, 0, foundation::kKeepStatusValue);
  }
  void OnContinue() override {
    Gated("OnContinue", 3);
    SetStatus(foundation::SERVICE_RUNNING, 0, 0, foundation::kKeepStatusValue);
  }
  // The number each hook passes is the control code it serves, which is what a pending sentinel is
  // matched against.
  void OnShutdown() override { Gated("OnShutdown", 5); }
  void OnPreShutdown() override { Gated("OnPreShutdown", 15); }
  void OnParamChange() override { Gated("OnParamChange", 6); }
  void OnDeviceEvent(DWORD type) override { Gated("OnDeviceEvent " + std::to_string(type), 11); }
  void OnHardwareProfileChange() override { Gated("OnHardwareProfileChange", 12); }
  void OnPowerEvent(DWORD type) override { Gated("OnPowerEvent " + std::to_string(type), 13); }
  // Not gated: this hook runs on the dispatcher's thread, as the control-table test checks, so a
  // closed gate must not hold it.
  void OnUserControl(DWORD code) override { Record("OnUserControl " + std::to_string(code), code); }

  // A copy taken under the lock, so callers can look at it while hooks keep arriving.
  std::vector<Hook> Hooks() {
    std::lock_guard lock(mutex_);
    return hooks_;
  }
  // The recorded hooks without sentinels.
  std::vector<std::string> HookTexts() {
    std::vector<std::string> out;
    for (const auto& hook : Hooks())
      if (hook.text != "sentinel") out.push_back(hook.text);
    return out;
  }
  bool WaitForCleanup() {
    std::unique_lock lock(mutex_);
    return WaitUntil(cv_, lock, [&] { return cleanupBegun_; });
  }
  // Counts real hooks only, since a step's expected hooks never include sentinels.
  bool WaitForHookCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return WaitUntil(cv_, lock, [&] { return CountLocked(false) >= count; });
  }

  // Returns once the control thread has served every control sent before: the next hook of kind
  // `code` is recorded as a sentinel, and `code` is sent and awaited.
  void ServeSentinel(RecordingDispatcher& backend, DWORD code) {
    // before is counted under the same lock that sets sentinelCode_, so no hook can slip in
    // between; the control is sent with the lock released because the hook it brings about takes
    // the lock to record itself.
    std::size_t before;
    {
      std::lock_guard lock(mutex_);
      before = CountLocked(true);
      sentinelCode_ = code;
    }
    backend.control(code, 0);
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(WaitUntil(cv_, lock, [&] { return CountLocked(true) > before; })) << "sentinel " << code;
  }
  // The kind of the last hook on the control thread: its event may still be due for its reset.
  DWORD LastControlThreadHook() {
    std::lock_guard lock(mutex_);
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it)
      if (it->text.rfind("OnUserControl", 0) != 0) return it->code;
    return 0;
  }

  // ControlEvents is read atomically and may be null, in which case nothing counts as signalled;
  // index 0 is the event the whole-life test checks after a repeated stop.
  bool ControlEventSignalled(std::size_t index) {
    auto set = ControlEvents.load();
    return set && set->events[index]->is_set();
  }

  std::unique_ptr<platform::Event> gate = OpenGate();
  std::unique_ptr<platform::Event> initGate = OpenGate();
  std::unique_ptr<platform::Event> runExitGate = OpenGate();
  // Starts unset, so Run ends through it only when a test sets it.
  std::unique_ptr<platform::Event> finishRun = platform::Event::create(true, false);
  bool stopHangs = false;
  // Atomic because the control thread increments it while the test thread polls it.
  std::atomic<int> hooksReturned{0};
  std::thread::id serviceMainThread;
  std::vector<std::wstring> args;

 private:
  // True for a sentinel.
  bool Record(std::string text, DWORD code) {
    std::lock_guard lock(mutex_);
    const bool sentinel = sentinelCode_ == code;
    if (sentinel) {
      sentinelCode_ = 0;
      text = "sentinel";
    }
    hooks_.push_back({std::move(text), code, std::this_thread::get_id()});
    cv_.notify_all();
    return sentinel;
  }
  // A sentinel passes by the gate: a test may close it as soon as it has seen the sentinel.
  void Gated(std::string text, DWORD code) {
    if (!Record(std::move(text), code)) gate->wait(platform::kInfinite);
    ++hooksReturned;
  }
  // Counts the sentinels when asked for them, otherwise every other hook.
  std::size_t CountLocked(bool sentinels) const {
    std::size_t n = 0;
    for (const auto& hook : hooks_) n += (hook.text == "sentinel") == sentinels;
    return n;
  }

  std::unique_ptr<platform::Event> RunExitEvent;
  std::unique_ptr<platform::Event> StopEvent;
  // Guards hooks_, sentinelCode_ and cleanupBegun_, and is the lock cv_ waits with.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Hook> hooks_;
  DWORD sentinelCode_ = 0;
  bool cleanupBegun_ = false;
};

// Real time for the service's threads to reach their timed waits while a fake clock stands still.
void LetWaitersSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Matches one STOP_PENDING report by its checkpoint, so the fake-clock test can ask for each
// re-report in turn.
auto StopPendingAt(DWORD checkPoint) {
  return [checkPoint](const svc::ServiceStatus& s) {
    return s.current_state == foundation::SERVICE_STOP_PENDING && s.check_point == checkPoint;
  };
}

// Sets the platform time scale for a scope and puts back the one it found, so later tests run at
// their usual speed.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale) : previous_(platform::time::scale()) { platform::time::set_scale(scale); }
  ~ScopedTimeScale() { platform::time::set_scale(previous_); }

 private:
  double previous_;
};

// One service life: the service-main thread as the dispatcher would start it.
class SvsBaseTest : public ::testing::Test {
 protected:
  // Must come before Start: the constructor is what registers the new object as the service
  // instance.
  TestService& Make(SvsForm form = SvsForm::Current) {
    service = std::make_unique<TestService>(form);
    return *service;
  }
  // argc is 2, the null entry only closing argv; the second argument is UTF-8 so its widened form
  // can be checked.
  void Start() {
    serviceMain_ = std::thread([] {
      char name[] = "TestSvc";
      char extra[] = "\xE6\x97\xA5\xE6\x9C\xAC";  // UTF-8 "日本"
      char* argv[] = {name, extra, nullptr};
      foundation::SvsBase::ServiceMainProc(2, argv);
    });
  }
  // ASSERT in this helper returns only from it; the test goes on after a failure, and TearDown
  // still ends the service.
  void StartRunning() {
    Start();
    ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_RUNNING));
  }
  // Stops the service (a stop that comes too late reaches nothing) and waits for its end.
  void Finish() {
    // Opens every gate so no hook, Init or Run stays held, then sends stop code 1 and joins.
    if (!serviceMain_.joinable()) return;
    service->gate->set();
    service->initGate->set();
    service->runExitGate->set();
    backend.control(1);
    serviceMain_.join();
  }
  // Joining here matters even after a failed assertion: destroying a joinable std::thread ends the
  // program.
  void TearDown() override { Finish(); }

  // Declared before backend and service, so it is destroyed after both.
  testing_support::TempMachine machine;
  RecordingDispatcher backend;
  std::unique_ptr<TestService> service;

 private:
  std::thread serviceMain_;
};

// ---- The control-code table -------------------------------------------------------------------

struct Step {
  // kSend sends a control, kHold closes the gate so the next gated hook stays inside it, kRelease
  // opens it; hooks lists what the step's control or release brings about.
  enum Kind { kSend, kHold, kRelease } kind;
  DWORD code = 0;
  DWORD eventType = 0;
  std::vector<std::string> hooks;  // the hooks this step brings about
};
Step Send(DWORD code, std::vector<std::string> hooks, DWORD eventType = 0) {
  return {Step::kSend, code, eventType, std::move(hooks)};
}
Step Hold() { return {Step::kHold, 0, 0, {}}; }
Step Release(std::vector<std::string> hooks) { return {Step::kRelease, 0, 0, std::move(hooks)}; }

struct ControlCase {
  const char* name;
  SvsForm form;
  std::vector<Step> steps;
};

// Lets gtest print a case by its name.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlTableTest : public SvsBaseTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTableTest, ServesControlsAsTheTableSays) {
  const ControlCase& c = GetParam();
  TestService& service = Make(c.form);
  StartRunning();

  std::vector<std::string> expected;
  bool held = false;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // Holding brings about no hook, so nothing is awaited for it.
    if (step.kind == Step::kHold) {
      service.gate->reset();
      held = true;
      continue;
    }
    if (step.kind == Step::kRelease) {
      service.gate->set();
      held = false;
    } else {
      backend.control(step.code, step.eventType);
    }
    expected.insert(expected.end(), step.hooks.begin(), step.hooks.end());
    // Waits for the running total, so a step with no hooks waits for nothing, and a hook that
    // should not have happened shows up in the final comparison.
    ASSERT_TRUE(service.WaitForHookCount(expected.size())) << "step " << i;
    // While held, the control thread is inside a gated hook and could not serve a sentinel.
    if (held) continue;
    // Let the control thread finish (and reset after) what it serves before the next step; the
    // sentinel is of a kind that neither its last hook nor the next step uses, so no reset that is
    // still to come can swallow a control of the test.
    DWORD next = 0;
    // next is the code of the next Send; Hold and Release carry 0 and are passed over.
    for (std::size_t j = i + 1; j < c.steps.size() && !next; ++j) next = c.steps[j].code;
    // Worked example, DeviceEventsCoalesceWithTheLaterType: after the first Send(11) the last
    // control-thread hook is 11 and the next Send is 12, so 11 and 12 are passed over and 13 is
    // the sentinel.
    for (DWORD sentinel : {11u, 12u, 13u}) {
      if (sentinel == next || sentinel == service.LastControlThreadHook()) continue;
      service.ServeSentinel(backend, sentinel);
      break;
    }
  }
  EXPECT_EQ(service.HookTexts(), expected);

  // Hooks run on the control thread, never on the dispatcher's or the service-main thread, except
  // OnUserControl, which runs on the dispatcher's thread.
  std::thread::id controlThread;
  // The first hook other than OnUserControl fixes which thread is the control thread; every later
  // one must match it.
  for (const auto& hook : service.Hooks()) {
    if (hook.text.rfind("OnUserControl", 0) == 0) {
      EXPECT_EQ(hook.thread, std::this_thread::get_id()) << hook.text;
      continue;
    }
    if (controlThread == std::thread::id()) controlThread = hook.thread;
    EXPECT_EQ(hook.thread, controlThread) << hook.text;
    EXPECT_NE(hook.thread, std::this_thread::get_id()) << hook.text;
    EXPECT_NE(hook.thread, service.serviceMainThread) << hook.text;
  }
}

// Read off the table: controls sent while a hook is held are served when the gate opens, in
// ascending code order (2, 6, 13, 15 in LowestEventServedFirst); repeats of one code pending
// together are served once, a device or power event with the later event type. Codes 16 and 15,
// and 200 in the older form, are served only the first time in these sequences, while 6, and 200
// in the current form, are served each time.
const ControlCase kControlCases[] = {
    {"PauseContinuePauseAllServed", SvsForm::Current,
     {Send(2, {"OnPause"}), Send(3, {"OnContinue"}), Send(2, {"OnPause"})}},
    {"SecondPauseIgnored", SvsForm::Current, {Send(2, {"OnPause"}), Send(2, {})}},
    {"ContinueWhileRunningIgnoredAndNotRecorded", SvsForm::Current,
     {Send(16, {"OnUserControl 16"}), Send(3, {}), Send(16, {})}},
    {"UserCode200TwiceServedTwice", SvsForm::Current,
     {Send(200, {"OnUserControl 200"}), Send(200, {"OnUserControl 200"})}},
    {"Code16TwiceServedOnce", SvsForm::Current, {Send(16, {"OnUserControl 16"}), Send(16, {})}},
    {"CodesWithoutEventGoToOnUserControl", SvsForm::Current,
     {Send(7, {"OnUserControl 7"}), Send(14, {"OnUserControl 14"}), Send(127, {"OnUserControl 127"})}},
    {"ParamChangesInARowBothServed", SvsForm::Current,
     {Send(6, {"OnParamChange"}), Send(6, {"OnParamChange"})}},
    {"TwoParamChangesBeforeTheThreadWakesServedOnce", SvsForm::Current,
     {Hold(), Send(12, {"OnHardwareProfileChange"}), Send(6, {}), Send(6, {}), Release({"OnParamChange"})}},
    {"ParamChangeDuringItsHookDropped", SvsForm::Current,
     {Hold(), Send(6, {"OnParamChange"}), Send(6, {}), Release({})}},
    {"DeviceEventsCoalesceWithTheLaterType", SvsForm::Current,
     {Send(11, {"OnDeviceEvent 32768"}, 32768), Hold(), Send(12, {"OnHardwareProfileChange"}),
      Send(11, {}, 32772), Send(11, {}, 32768), Release({"OnDeviceEvent 32768"})}},
    {"PowerEventsCoalesceWithTheLaterType", SvsForm::Current,
     {Hold(), Send(12, {"OnHardwareProfileChange"}), Send(13, {}, 4), Send(13, {}, 7),
      Release({"OnPowerEvent 7"})}},
    {"LowestEventServedFirst", SvsForm::Current,
     {Hold(), Send(12, {"OnHardwareProfileChange"}), Send(15, {}), Send(13, {}, 10), Send(6, {}), Send(2, {}),
      Release({"OnPause", "OnParamChange", "OnPowerEvent 10", "OnPreShutdown"})}},
    {"PreShutdownTwiceServedOnce", SvsForm::Current, {Send(15, {"OnPreShutdown"}), Send(15, {})}},
    {"OlderFormPreShutdownGoesToOnUserControl", SvsForm::Older,
     {Send(15, {"OnUserControl 15"}), Send(15, {})}},
    {"OlderFormRepeatsUserCodesOnce", SvsForm::Older, {Send(200, {"OnUserControl 200"}), Send(200, {})}},
    {"OlderFormServesTheOtherEvents", SvsForm::Older,
     {Send(2, {"OnPause"}), Send(6, {"OnParamChange"}), Send(13, {"OnPowerEvent 3"}, 3)}},
};

// Names each instantiation after its case, for filters and failure output.
INSTANTIATE_TEST_SUITE_P(Controls, ControlTableTest, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A whole life ------------------------------------------------------------------------------

TEST_F(SvsBaseTest, ReportsTheStatusesOfAWholeLife) {
  ScopedTimeScale scale(1000);  // Stop's 5000 ms re-reports come every 5 ms
  TestService& service = Make();
  // Holding Run after the stop keeps Stop waiting for Run's exit, so STOP_PENDING is re-reported
  // with rising checkpoints.
  service.runExitGate->reset();
  StartRunning();

  backend.control(1);
  ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_STOP_PENDING));
  // Stop is running its hook; a second stop is not even signalled.
  backend.control(1);
  EXPECT_FALSE(service.ControlEventSignalled(0));
  // Checkpoint 3 means at least two re-reports after the first STOP_PENDING.
  ASSERT_TRUE(backend.wait_for_report([](const svc::ServiceStatus& s) {
    return s.current_state == foundation::SERVICE_STOP_PENDING && s.check_point >= 3;
  }));
  service.runExitGate->set();
  ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_STOPPED));
  Finish();

  const auto reports = backend.reports();
  // At least START_PENDING, RUNNING, STOP_PENDING at checkpoints 1 to 3, and STOPPED.
  ASSERT_GE(reports.size(), 6u);
  auto expect_status = [](const svc::ServiceStatus& s, DWORD state, DWORD accepted, DWORD checkPoint, DWORD hint) {
    EXPECT_EQ(s.service_type, foundation::SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(s.current_state, state);
    EXPECT_EQ(s.controls_accepted, accepted);
    EXPECT_EQ(s.check_point, checkPoint);
    EXPECT_EQ(s.wait_hint, hint);
    EXPECT_EQ(s.win32_exit_code, 0u);
    EXPECT_EQ(s.service_specific_exit_code, 0u);
  };
  // START_PENDING carries checkpoint 1, a 5000 ms hint and no accepted controls yet.
  expect_status(reports[0].status, foundation::SERVICE_START_PENDING, 0, 1, 5000);
  expect_status(reports[1].status, foundation::SERVICE_RUNNING, kAcceptAll, 0, 0);
  // The report at index i carries checkpoint i - 1, so index 2 is checkpoint 1 and index 4
  // checkpoint 3, each with a 6000 ms hint and the mask RUNNING reported.
  for (std::size_t i = 2; i + 1 < reports.size(); ++i)
    expect_status(reports[i].status, foundation::SERVICE_STOP_PENDING, kAcceptAll, static_cast<DWORD>(i - 1), 6000);
  expect_status(reports.back().status, foundation::SERVICE_STOPPED, 0, 0, 0);

  // Start and end on the service-main thread, stop pending on the control thread.
  EXPECT_EQ(reports[0].thread, service.serviceMainThread);
  EXPECT_EQ(reports.back().thread, service.serviceMainThread);
  EXPECT_NE(reports[2].thread, service.serviceMainThread);
  EXPECT_NE(reports[2].thread, std::this_thread::get_id());
  EXPECT_EQ(service.HookTexts(), std::vector<std::string>{"Stop"});

  // One handler registered under the service name with a null context; one device notification
  // registered on the status handle with exactly these filter bytes and flags, and unregistered
  // once by the end.
  const auto registration = backend.registration();
  EXPECT_EQ(registration.name, "TestSvc");
  EXPECT_EQ(registration.context, std::optional<void*>(nullptr));
  EXPECT_EQ(registration.notify_status_handle, RecordingDispatcher::kStatusHandle);
  std::vector<unsigned char> filter(32, 0);
  filter[0] = 32;
  filter[4] = 5;
  EXPECT_EQ(registration.notify_filter, filter);
  EXPECT_EQ(registration.notify_flags, 5u);
  EXPECT_EQ(registration.unregistered, std::vector<svc::DeviceNotifyHandle>{RecordingDispatcher::kNotifyHandle});
  EXPECT_EQ(service.args, (std::vector<std::wstring>{L"TestSvc", L"日本"}));
}

// Stop re-reports after each 5000 ms of waiting for Run's end, not before.
TEST_F(SvsBaseTest, StopReReportsAfterEach5000MsOfWaiting) {
  platform::time::FakeClock clock;
  platform::time::ScopedFakeClock fakeClock(clock);
  TestService& service = Make();
  service.runExitGate->reset();
  StartRunning();
  backend.control(1);
  for (DWORD checkPoint = 1; checkPoint <= 2; ++checkPoint) {
    SCOPED_TRACE(checkPoint);
    ASSERT_TRUE(backend.wait_for_report(StopPendingAt(checkPoint)));
    // Real time for the stop-pending wait to start before the clock moves, so each advance falls
    // inside the wait being timed.
    LetWaitersSettle();
    // 4999 ms is one short of the period, so no next checkpoint may appear yet; the extra 1 ms
    // completes it.
    clock.advance(std::chrono::milliseconds(4999));
    LetWaitersSettle();
    EXPECT_FALSE(backend.has_report(StopPendingAt(checkPoint + 1)));
    clock.advance(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(backend.wait_for_report(StopPendingAt(3)));
  service.runExitGate->set();
  ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_STOPPED));
  Finish();  // every thread of the service is done with the fake clock
}

TEST_F(SvsBaseTest, InterrogateReReportsTheStoredStatus) {
  TestService& service = Make();
  // Holding Init keeps the service in START_PENDING for the first interrogate.
  service.initGate->reset();
  Start();
  ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_START_PENDING));
  backend.control(4);
  service.initGate->set();
  ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_RUNNING));
  backend.control(4);
  backend.control(4);  // never subject to the repeat rule

  const auto reports = backend.reports();
  // START_PENDING, its re-report, RUNNING and the two re-reports after it; interrogates report on
  // the thread that sends them, here the test's.
  ASSERT_EQ(reports.size(), 5u);
  for (std::size_t i : {1u, 3u, 4u}) EXPECT_EQ(reports[i].thread, std::this_thread::get_id());
  EXPECT_EQ(reports[1].status.current_state, foundation::SERVICE_START_PENDING);
  EXPECT_EQ(reports[1].status.check_point, 1u);
  EXPECT_EQ(reports[1].status.wait_hint, 5000u);
  for (std::size_t i : {3u, 4u}) {
    EXPECT_EQ(reports[i].status.current_state, foundation::SERVICE_RUNNING);
    EXPECT_EQ(reports[i].status.check_point, 0u);
    EXPECT_EQ(reports[i].status.wait_hint, 0u);
    EXPECT_EQ(reports[i].status.controls_accepted, kAcceptAll);
  }
}

TEST_F(SvsBaseTest, SetStatusKeepsStoredValuesAndZeroesSettledOnes) {
  TestService& service = Make();
  StartRunning();
  // Checkpoint 4 and hint 7000 are stored with the accepted mask kept from RUNNING; the all-keep
  // call then repeats all three.
  service.SetStatus(foundation::SERVICE_STOP_PENDING, 4, 7000, foundation::kKeepStatusValue);
  service.SetStatus(foundation::SERVICE_STOP_PENDING, foundation::kKeepStatusValue, foundation::kKeepStatusValue,
                    foundation::kKeepStatusValue);
  service.SetStatus(foundation::SERVICE_STOPPED, 9, 9, 0, 3, 4);  // exit codes go with STOPPED only
  // PAUSED, too, zeroes checkpoint and hint, drops the exit codes and takes 1 as the accepted
  // mask.
  service.SetStatus(foundation::SERVICE_PAUSED, 9, 9, 1, 3, 4);

  const auto reports = backend.reports();
  // Reports 0 and 1 are START_PENDING and RUNNING from StartRunning.
  ASSERT_EQ(reports.size(), 6u);
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(reports[i].status.current_state, foundation::SERVICE_STOP_PENDING);
    EXPECT_EQ(reports[i].status.check_point, 4u);
    EXPECT_EQ(reports[i].status.wait_hint, 7000u);
    EXPECT_EQ(reports[i].status.controls_accepted, kAcceptAll);
  }
  EXPECT_EQ(reports[4].status.check_point, 0u);
  EXPECT_EQ(reports[4].status.wait_hint, 0u);
  EXPECT_EQ(reports[4].status.win32_exit_code, 3u);
  EXPECT_EQ(reports[4].status.service_specific_exit_code, 4u);
  EXPECT_EQ(reports[5].status.check_point, 0u);
  EXPECT_EQ(reports[5].status.win32_exit_code, 0u);
  EXPECT_EQ(reports[5].status.controls_accepted, 1u);
}

// ---- Cleanup after a control thread that does not end -------------------------------------------

struct StuckCase {
  const char* name;
  bool stopHangs;  // else OnParamChange hangs and Run ends by itself
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class StuckControlThreadTest : public SvsBaseTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckControlThreadTest, CleanupGivesUpAfterItsWaitAndStoppedIsReported) {
  platform::time::FakeClock clock;
  platform::time::ScopedFakeClock fakeClock(clock);
  TestService& service = Make();
  // Either way the control thread stays inside a hook held by the gate closed next, while Run
  // ends: by the stop event Stop sets, or by finishRun.
  service.stopHangs = GetParam().stopHangs;
  StartRunning();
  service.gate->reset();
  if (GetParam().stopHangs) {
    backend.control(1);
  } else {
    backend.control(6);
    // finishRun is set only once the held hook is recorded, so Cleanup begins with the control
    // thread already stuck.
    ASSERT_TRUE(service.WaitForHookCount(1));
    service.finishRun->set();
  }
  // Cleanup waits 10000 ms for the control thread, then goes on without it.
  ASSERT_TRUE(service.WaitForCleanup());
  LetWaitersSettle();
  // One millisecond short of Cleanup's 10000 ms wait, STOPPED must not be reported yet.
  clock.advance(std::chrono::milliseconds(9999));
  LetWaitersSettle();
  EXPECT_FALSE(
      backend.has_report([](const svc::ServiceStatus& s) { return s.current_state == foundation::SERVICE_STOPPED; }));
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_STOPPED));
  // The device notification is unregistered even though the control thread never ended.
  EXPECT_EQ(backend.registration().unregistered.size(), 1u);

  // The events are closed: controls now reach nothing, and the hook's return ends the thread
  // without serving them.
  backend.control(12);
  // Opening the gate lets the held hook return; the polling loop waits for that before Finish, so
  // a count of one shows control 12 was never served.
  service.gate->set();
  while (service.hooksReturned == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Finish();
  EXPECT_EQ(service.Hooks().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cleanup, StuckControlThreadTest,
                         ::testing::Values(StuckCase{"StopHangs", true}, StuckCase{"HookHangs", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The fatal error report ----------------------------------------------------------------------

class ReportErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }  // the child keeps this machine

  std::vector<platform::eventlog::Entry> Entries() {
    return platform::eventlog::query(platform::eventlog::kApplicationLog);
  }

  testing_support::TempMachine machine;
};

struct ErrorCase {
  const char* name;
  std::wstring what;
  DWORD code;
  std::wstring text;
};

TEST_F(ReportErrorTest, WritesOneEntryUnderTheDisplayNameAndEndsWithTheCode) {
  const std::wstring longWhat(600, L'w');
  // Worked numbers: code 5 has system text ending in CRLF; 0x4242 has none and reads Unknown error
  // 16962, its decimal value; code 0 gives the text and a newline only; 600 characters are cut to
  // 561 with no newline.
  const ErrorCase cases[] = {
      {"SystemText", L"CreateEvent", 5, L"CreateEvent failed: Access is denied.\r\n"},
      {"NoSystemText", L"SetServiceStatus", 0x4242, L"SetServiceStatus failed: Unknown error 16962"},
      {"NoCode", L"CSvsBase::SetStatus: Pending statuses require a hint and checkpoint", 0,
       L"CSvsBase::SetStatus: Pending statuses require a hint and checkpoint\n"},
      {"LongTextCut", longWhat, 0, longWhat.substr(0, 561)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so each ReportError leaves exactly one entry.
    platform::eventlog::clear(platform::eventlog::kApplicationLog);
    TestService service;
    // The child ends with the code's low byte: 5, 0x42 and 0 here.
    EXPECT_EXIT(service.ReportError(c.what, c.code), ::testing::ExitedWithCode(static_cast<int>(c.code & 0xFF)),
                "");
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    // Entries go under the display name, not the service name TestSvc.
    EXPECT_EQ(entries[0].source, L"Test Service");
    EXPECT_EQ(entries[0].type, platform::eventlog::kErrorType);
    EXPECT_EQ(entries[0].category, 0);
    EXPECT_EQ(entries[0].event_id, 0u);
    EXPECT_EQ(entries[0].strings, std::vector<std::wstring>{c.text});
    EXPECT_TRUE(entries[0].data.empty());
  }
}

TEST_F(ReportErrorTest, PendingStatusWithoutCheckpointIsFatal) {
  TestService service;
  // Checkpoint 0 on a pending state is fatal: one entry with this message, then exit code 0.
  EXPECT_EXIT(service.SetStatus(foundation::SERVICE_STOP_PENDING, 0, 6000, foundation::kKeepStatusValue),
              ::testing::ExitedWithCode(0), "");
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings,
            std::vector<std::wstring>{L"CSvsBase::SetStatus: Pending statuses require a hint and checkpoint\n"});
}

// The narrow form: cp932 texts, never cut inside a double-byte character.
class NarrowService final : public foundation::SvsBaseA {
 public:
  // The older form with a cp932 display name, under which the entries appear as wide text.
  NarrowService()
      : foundation::SvsBaseA("NarrowSvc", platform::codepage::wide_to_ansi(L"表示名"),
                             foundation::SERVICE_WIN32_OWN_PROCESS, SvsForm::Older) {
    ServiceInstance = this;
  }
  void Run() override {}
  void Stop() override {}
};

TEST_F(ReportErrorTest, NarrowFormWritesCp932TextUnderItsDisplayName) {
  NarrowService service;
  const std::string what = platform::codepage::wide_to_ansi(L"CreateEvent Error for 停止");
  EXPECT_EXIT(service.ReportError(what, 2), ::testing::ExitedWithCode(2), "");
  // 560 single bytes plus one double-byte character: keeping 561 bytes would split the character,
  // so it is dropped whole and 560 remain.
  const std::string longWhat = std::string(560, 'a') + platform::codepage::wide_to_ansi(L"日");
  EXPECT_EXIT(service.ReportError(longWhat, 0), ::testing::ExitedWithCode(0), "");
  // The older form's flags: no entry, no end; then an entry without the end.
  service.ReportError(what, 5, false, false);
  service.ReportError(what, 5, true, false);

  const auto entries = Entries();
  // The two children's entries, which stay in the same machine, and the one from the second
  // in-process call.
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) EXPECT_EQ(entry.source, L"表示名");
  EXPECT_EQ(entries[0].strings,
            std::vector<std::wstring>{L"CreateEvent Error for 停止 failed: The system cannot find the file specified.\r\n"});
  EXPECT_EQ(entries[1].strings, std::vector<std::wstring>{std::wstring(560, L'a')});
  EXPECT_EQ(entries[2].strings,
            std::vector<std::wstring>{L"CreateEvent Error for 停止 failed: Access is denied.\r\n"});
}

}  // namespace

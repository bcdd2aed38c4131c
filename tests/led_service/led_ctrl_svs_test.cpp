// CLedCtrlSvs in-process over a recording dispatcher backend, the fake clock and a recording sound
// backend: the disk slots from ModelInfo, the main loop's wakes, the suspend park and the shutdown.
#include "led_service/led_ctrl_svs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/maker_tree.h"
#include "led_service/led_state.h"
#include "led_service/qm7_led_ctrl.h"
#include "platform/app.h"
#include "platform/audio.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "recording_dispatcher.h"
#include "registry_values.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
namespace svc = platform::services;
using platform::DWORD;
using Step = CLedCtrlSvs::LoopStep;
using namespace std::chrono_literals;

constexpr auto kGuard = 20s;  // a failing test must not hang
constexpr DWORD kMissing = 0xFFFFFFFF;
constexpr wchar_t kRaidAlarm[] = L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav";

// Waits (real time, bounded) until `done` holds; `done` runs under `lock`.
template <class Predicate>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Predicate done) {
  return cv.wait_for(lock, kGuard, done);
}

void PutDword(std::wstring_view path, std::wstring_view name, DWORD value) {
  testing_support::put_dword(path, name, value);
}
void MakeKey(std::wstring_view path) { testing_support::make_key(path); }

// The maker probe, so the ORVIKA tree is the current one.
void MakeOrvikaMachine() { MakeKey(foundation::MakerTree::MakerProbeKey.View()); }

// ---- The disk slots from ModelInfo -----------------------------------------------------------

struct ModelCase {
  const char* name;
  std::optional<DWORD> modelInfo;  // nothing: the value is missing
  DWORD diskCount;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class DiskSlots : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override { platform::app::set_bitness(platform::app::Bitness::k32); }
  testing_support::TempMachine machine;
};

TEST_P(DiskSlots, FollowModelInfoOfTheCurrentMakerTree) {
  const ModelCase& c = GetParam();
  // The other tree's product key holds a value that must not count.
  PutDword(foundation::MakerTree::ProductKey.tamblor.View(), L"ModelInfo", 0x200010);
  MakeOrvikaMachine();
  const auto key = foundation::MakerTree::ProductKey.orvika.View();
  MakeKey(key);
  if (c.modelInfo) PutDword(key, L"ModelInfo", *c.modelInfo);

  CLedCtrlSvs service;
  EXPECT_EQ(DiskCount, c.diskCount);
  ASSERT_EQ(PrevDiskInfo.size(), c.diskCount);
  for (const HddSmartInfo& record : PrevDiskInfo) {
    EXPECT_EQ(record.Present, 0u);
    for (DWORD value : {record.Temperature, record.ReallocatedCount, record.Smart05Current, record.Smart05Threshold,
                        record.PendingCount, record.UncorrectableCount}) {
      EXPECT_EQ(value, kMissing);
    }
    EXPECT_EQ(record.SmartStatus, 22100u);
    EXPECT_EQ(record.TempStatus, 21100u);
  }
}

const ModelCase kModelCases[] = {
    {"LedBoardFourDisks", 0x200008, 4}, {"LedBoardFiveDisks", 0x200010, 5},   {"LedBoardBothBitsFour", 0x200018, 4},
    {"LedBoardAlone", 0x200000, 0},     {"FourDisksWithoutLedBoard", 0x8, 0}, {"Zero", 0, 0},
    {"Missing", std::nullopt, 0},       {"OtherBitsAround", 0xFFDFFFFF, 0},
};
INSTANTIATE_TEST_SUITE_P(ModelInfo, DiskSlots, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiskSlotsTamblor, ComeFromTheSecondMakersProductKeyWithoutTheProbe) {
  testing_support::TempMachine machine;
  platform::app::set_bitness(platform::app::Bitness::k32);
  PutDword(foundation::MakerTree::ProductKey.orvika.View(), L"ModelInfo", 0x200008);
  PutDword(foundation::MakerTree::ProductKey.tamblor.View(), L"ModelInfo", 0x200010);
  CLedCtrlSvs service;
  EXPECT_EQ(DiskCount, 5u);
  EXPECT_EQ(PrevDiskInfo.size(), 5u);
}

TEST(LedState, EachServiceObjectStartsAfreshButTheSnoozeCopiesKeepTheirValues) {
  testing_support::TempMachine machine;
  RaidSnoozeType = 1;
  MonitorSnoozeType = 0;
  PrevSystemStatus = 300;
  PrevCpuTempStatus = 11200;
  SmartFailDeadline = 12345;
  SmartFailGrace = 1;
  for (auto* flag :
       {&RaidBeepRunning, &SysErrBeepRunning, &SnoozeButtonRunning, &FailedDiskBlinkRunning, &AllLedBlinkRunning,
        &RebuildChaseRunning, &SnoozePressed, &FailedDiskMask, &BackPanelFault, &SystemErrorPresent}) {
    *flag = 7;
  }

  CLedCtrlSvs service;
  EXPECT_EQ(RaidSnoozeType, 1u);
  EXPECT_EQ(MonitorSnoozeType, 0u);
  const DWORD previous[] = {PrevSystemStatus,      PrevCpuTempStatus, PrevSystemTempStatus, PrevSystemTempBpStatus,
                            PrevSystemFanBpStatus, PrevBackupStatus,  PrevDiskCapaStatus};
  const DWORD initial[] = {100, 11100, 13100, 15100, 16100, 31100, 32100};
  for (std::size_t i = 0; i < std::size(initial); ++i) EXPECT_EQ(previous[i], initial[i]) << i;
  EXPECT_EQ(SmartFailDeadline, 0);
  EXPECT_EQ(SmartFailGrace, 3600u);
  for (auto* flag :
       {&RaidBeepRunning, &SysErrBeepRunning, &SnoozeButtonRunning, &FailedDiskBlinkRunning, &AllLedBlinkRunning,
        &RebuildChaseRunning, &SnoozePressed, &FailedDiskMask, &BackPanelFault, &SystemErrorPresent}) {
    EXPECT_EQ(*flag, 0u);
  }
  EXPECT_EQ(DiskCount, 0u);
  EXPECT_TRUE(PrevDiskInfo.empty());
  EXPECT_EQ(LedCtrlInstance, nullptr);
  RaidSnoozeType = kSnoozeOff;
  MonitorSnoozeType = kSnoozeOff;
}

// ---- The service's life ----------------------------------------------------------------------

// A playback device that plays every file at once and records it.
class RecordingAudio final : public platform::audio::AudioAccess {
 public:
  std::optional<std::wstring> default_playback_device() override { return L"Speakers (USB Audio Device)"; }
  bool play_file(std::wstring_view path) override {
    std::lock_guard lock(mutex_);
    played_.emplace_back(path);
    return true;
  }
  bool beep(DWORD, DWORD) override { return true; }
  std::vector<std::wstring> Played() {
    std::lock_guard lock(mutex_);
    return played_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::wstring> played_;
};

// Another process that sets "NasCallEvent" on request. Made while this process has one thread.
class EventSetterProcess {
 public:
  EventSetterProcess() {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      for (char request; ::read(toChild[0], &request, 1) == 1;) {
        const auto event = platform::Event::open_named("NasCallEvent");
        const char answer = event && event->set() ? '1' : '0';
        if (::write(fromChild[1], &answer, 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    request_ = toChild[1];
    answer_ = fromChild[0];
  }
  ~EventSetterProcess() {
    ::close(request_);
    ::close(answer_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // True when the other process opened and set the event.
  bool Set() {
    char answer = 0;
    return ::write(request_, "s", 1) == 1 && ::read(answer_, &answer, 1) == 1 && answer == '1';
  }

 private:
  pid_t pid_ = -1;
  int request_ = -1;
  int answer_ = -1;
};

class ServiceLife : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::app::set_bitness(platform::app::Bitness::k32);
    MakeOrvikaMachine();
    PutDword(foundation::MakerTree::ProductKey.orvika.View(), L"ModelInfo", 0x200008);
    platform::files::ensure_drive_c();
    const auto folder = platform::files::map_path(foundation::MakerTree::ProductFolder.orvika.View());
    ASSERT_TRUE(folder);
    fs::create_directories(*folder);
    // Both alarm sounds play at once: a pass's system-error thread that fell back to its tone
    // pattern would hold the sound lock through fake-clock sleeps and hold up a call alarm.
    for (const char* sound : {"raiderr.wav", "syserr.wav"})
      std::ofstream(*folder / sound) << "played by the recording backend, never read";
  }

  void Start() {
    CLedCtrlSvs::LoopObserver = [this](Step step) {
      std::function<void(Step)> hook;
      {
        std::lock_guard lock(mutex_);
        steps_.push_back(step);
        hook = onStep;
        cv_.notify_all();
      }
      if (hook) hook(step);
    };
    service = std::make_unique<CLedCtrlSvs>();
    serviceMain_ = std::thread([this] {
      char name[] = "ZedUvuZava";
      char* argv[] = {name, nullptr};
      foundation::SvsBase::ServiceMainProc(1, argv);
      serviceEnded_ = true;
    });
    ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_RUNNING));
  }

  // Stops the service and waits for its end.
  void Finish() {
    if (!serviceMain_.joinable()) return;
    backend.control(svc::kControlStop);
    // The passes' pattern threads sleep on the fake clock: it must move for them to see the stop.
    EXPECT_TRUE(AdvanceUntil(100ms, [this] { return serviceEnded_.load(); }));
    serviceMain_.join();
  }
  void TearDown() override {
    Finish();
    CLedCtrlSvs::LoopObserver = nullptr;
  }

  std::vector<Step> Steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  bool WaitForSteps(std::size_t count) {
    std::unique_lock lock(mutex_);
    return WaitUntil(cv_, lock, [&] { return steps_.size() >= count; });
  }
  // Moves the fake clock on in `step`s, giving the service's waits time to look, until `done`.
  bool AdvanceUntil(std::chrono::milliseconds step, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      clock.advance(step);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Polls (real time, bounded) until `done`.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Sends a control and returns once `served` shows the control thread has served it.
  bool Control(DWORD code, DWORD eventType, const std::function<bool()>& served) {
    backend.control(code, eventType);
    return WaitFor(served);
  }

  testing_support::TempMachine machine;
  platform::time::FakeClock clock;
  platform::time::ScopedFakeClock fakeClock{clock};
  RecordingAudio audio;
  platform::audio::ScopedAudioAccess recordedAudio{audio};
  testing_support::RecordingDispatcher backend;
  std::unique_ptr<CLedCtrlSvs> service;
  // Runs on the service main thread after each step is recorded.
  std::function<void(Step)> onStep;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Step> steps_;
  std::thread serviceMain_;
  std::atomic<bool> serviceEnded_{false};
};

const std::vector<Step> kPasses = {Step::RaidLedPass, Step::MonitorPass};

std::vector<Step> Concat(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(ServiceLife, RunsWithoutTheBoardLibraryAfterOneErrorEntry) {
  Start();
  const auto running = backend.reports();
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[1].status.current_state, foundation::SERVICE_RUNNING);
  EXPECT_EQ(running[1].status.controls_accepted, 0x4Du);
  EXPECT_EQ(running[1].status.check_point, 0u);
  EXPECT_EQ(running[1].status.wait_hint, 0u);

  // The board is bound before the first wait; a parameter change proves Run is in its loop.
  backend.control(svc::kControlParamChange);
  ASSERT_TRUE(WaitForSteps(2));
  ASSERT_NE(LedCtrlInstance, nullptr);
  EXPECT_FALSE(LedCtrlInstance->ModuleHandle);

  // The first entry, and the only one of its kind; the monitoring pass logs its own after it.
  const auto entries = platform::eventlog::query(platform::eventlog::kApplicationLog);
  ASSERT_GE(entries.size(), 1u);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.event_id == 0xC0000BB8u; }), 1);
  EXPECT_EQ(entries[0].source, L"Fenlowe");
  EXPECT_EQ(entries[0].type, platform::eventlog::kErrorType);
  EXPECT_EQ(entries[0].category, 0);
  EXPECT_EQ(entries[0].event_id, 0xC0000BB8u);
  EXPECT_EQ(entries[0].strings, std::vector<std::wstring>{L"LEDの初期化に失敗しました。"});

  Finish();
  EXPECT_EQ(backend.reports().back().status.current_state, foundation::SERVICE_STOPPED);
  EXPECT_EQ(LedCtrlInstance, nullptr);
  EXPECT_FALSE(service->NasCallEvent);
  EXPECT_FALSE(platform::Event::open_named("NasCallEvent")) << "the named event goes with the service";
}

TEST_F(ServiceLife, ParameterChangeRunsBothPassesAtOnceInOrder) {
  Start();
  backend.control(svc::kControlParamChange);
  ASSERT_TRUE(WaitForSteps(2));
  EXPECT_EQ(Steps(), kPasses);  // the clock never moved
  EXPECT_TRUE(WaitFor([this] { return !service->ParamChangeEvent->is_set(); })) << "reset after the passes";
}

TEST_F(ServiceLife, ParameterChangeDuringThePassesCausesNoFurtherPass) {
  // The request as the control thread makes it, while the first pass runs.
  onStep = [this](Step step) {
    if (step == Step::RaidLedPass && Steps().size() == 1) service->OnParamChange();
  };
  Start();
  backend.control(svc::kControlParamChange);
  ASSERT_TRUE(WaitForSteps(2));
  // A stale request would win over the call event, which comes later in the wait's order.
  service->NasCallEvent->set();
  ASSERT_TRUE(WaitForSteps(3));
  Finish();
  EXPECT_EQ(Steps(), Concat({kPasses, {Step::NasCallAlarm}}));
}

TEST_F(ServiceLife, TimerPassesComeSixtySecondsAfterTheLastWake) {
  Start();
  EXPECT_TRUE(AdvanceUntil(1s, [&] { return clock.monotonic_ms() >= 50000; }));
  EXPECT_TRUE(Steps().empty()) << "no pass before the first 60 s";
  backend.control(svc::kControlParamChange);
  ASSERT_TRUE(WaitForSteps(2));
  const std::uint64_t wake = clock.monotonic_ms();

  ASSERT_TRUE(AdvanceUntil(1s, [&] { return Steps().size() >= 4; }));
  EXPECT_GE(clock.monotonic_ms(), wake + 60000) << "the parameter change started a new interval";
  ASSERT_TRUE(WaitForSteps(4));
  EXPECT_EQ(Steps(), Concat({kPasses, kPasses}));
}

TEST_F(ServiceLife, NasCallEventFromAnotherProcessPlaysTheRaidAlarmOnceWhateverTheSnooze) {
  EventSetterProcess setter;
  Start();
  for (const DWORD snooze : {kSnoozeOff, DWORD{1}}) {
    SCOPED_TRACE(snooze);
    PutDword(foundation::MakerTree::LcdConfigKey.View(), L"LedSnoozeType", snooze);
    RaidSnoozeType = snooze;
    const std::size_t before = Steps().size();
    ASSERT_TRUE(setter.Set());
    ASSERT_TRUE(WaitForSteps(before + 1));
    // Set from before the alarm until Run resets it after the sound.
    ASSERT_TRUE(WaitFor([this] { return !service->NasCallEvent->is_set(); }));
  }
  Finish();
  RaidSnoozeType = kSnoozeOff;
  EXPECT_EQ(Steps(), (std::vector<Step>{Step::NasCallAlarm, Step::NasCallAlarm}));
  EXPECT_EQ(audio.Played(), (std::vector<std::wstring>{kRaidAlarm, kRaidAlarm}));
}

// Several of Run's events set together while it is busy with a step: they are served in the order
// stop, parameter change, call, suspend.
struct WakeOrderCase {
  const char* name;
  Step busyWith;  // the step during which the events are set
  bool stop, paramChange, call, suspend;
  std::vector<Step> expected;
};

void PrintTo(const WakeOrderCase& c, std::ostream* os) { *os << c.name; }

class WakeOrder : public ServiceLife, public ::testing::WithParamInterface<WakeOrderCase> {};

TEST_P(WakeOrder, FirstSetEventInTheWaitsOrderIsServedFirst) {
  const WakeOrderCase& c = GetParam();
  // The hook may outlive this body when an assertion ends it early.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  onStep = [this, c, fired](Step step) {
    if (step != c.busyWith || fired->exchange(true)) return;
    if (c.stop) {
      backend.control(svc::kControlStop);
      EXPECT_TRUE(WaitFor([this] { return service->StopEvent->is_set(); }));
    }
    if (c.paramChange) service->ParamChangeEvent->set();
    if (c.call) service->NasCallEvent->set();
    if (c.suspend) service->SuspendEvent->set();
    if (step == Step::SuspendPark) service->SuspendEvent->reset();  // the resume that ends this park
  };
  Start();
  switch (c.busyWith) {
    case Step::RaidLedPass:
      backend.control(svc::kControlParamChange);
      break;
    case Step::NasCallAlarm:
      service->NasCallEvent->set();
      break;
    case Step::SuspendPark:
      backend.control(svc::kControlPowerEvent, 4);
      break;
    case Step::MonitorPass:
      FAIL() << "not a first step";
  }
  ASSERT_TRUE(WaitForSteps(c.expected.size()));
  if (c.stop) {
    // The shutdown waits for pattern threads that sleep on the fake clock.
    ASSERT_TRUE(AdvanceUntil(100ms, [this] {
      const auto reports = backend.reports();
      return !reports.empty() && reports.back().status.current_state == foundation::SERVICE_STOPPED;
    }));
  }
  Finish();
  EXPECT_EQ(Steps(), c.expected);
}

const WakeOrderCase kWakeOrderCases[] = {
    {"StopBeforeTheRest", Step::RaidLedPass, true, true, true, true, kPasses},
    {"ParamChangeBeforeCall", Step::SuspendPark, false, true, true, false,
     Concat({{Step::SuspendPark}, kPasses, {Step::NasCallAlarm}})},
    {"ParamChangeBeforeSuspend", Step::NasCallAlarm, false, true, false, true,
     Concat({{Step::NasCallAlarm}, kPasses, {Step::SuspendPark}})},
    {"CallBeforeSuspend", Step::RaidLedPass, false, false, true, true,
     Concat({kPasses, {Step::NasCallAlarm, Step::SuspendPark}})},
};
INSTANTIATE_TEST_SUITE_P(Events, WakeOrder, ::testing::ValuesIn(kWakeOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SuspendPark : public ServiceLife, public ::testing::WithParamInterface<DWORD> {};

TEST_P(SuspendPark, ParksAndAResumedParameterChangeIsServedByAPassRightAfter) {
  Start();
  backend.control(svc::kControlPowerEvent, 4);
  ASSERT_TRUE(WaitForSteps(1));
  ASSERT_EQ(Steps(), std::vector<Step>{Step::SuspendPark});

  // Parked: neither the parameter change nor two intervals' worth of time bring a pass.
  ASSERT_TRUE(Control(svc::kControlParamChange, 0, [this] { return service->ParamChangeEvent->is_set(); }));
  const std::uint64_t parked = clock.monotonic_ms();
  ASSERT_TRUE(AdvanceUntil(500ms, [&] { return clock.monotonic_ms() >= parked + 120000; }));
  EXPECT_EQ(Steps().size(), 1u);

  ASSERT_TRUE(Control(svc::kControlPowerEvent, GetParam(), [this] { return !service->SuspendEvent->is_set(); }));
  const std::uint64_t resumed = clock.monotonic_ms();
  ASSERT_TRUE(AdvanceUntil(100ms, [&] { return Steps().size() >= 3; }));
  EXPECT_LT(clock.monotonic_ms(), resumed + 60000) << "served by the next look of the park, not by the timer";
  EXPECT_EQ(Steps(), Concat({{Step::SuspendPark}, kPasses}));
}

INSTANTIATE_TEST_SUITE_P(ResumeTypes, SuspendPark, ::testing::Values(7u, 18u));

TEST_F(ServiceLife, StopDuringTheParkEndsRun) {
  Start();
  backend.control(svc::kControlPowerEvent, 4);
  ASSERT_TRUE(WaitForSteps(1));
  backend.control(svc::kControlStop);
  // The control thread is held in Stop, so no resume can come; the clock does not move either.
  const bool stopped = backend.wait_for_state(foundation::SERVICE_STOPPED);
  if (!stopped) {  // lets the failed service end
    service->SuspendEvent->reset();
    clock.advance(1s);
  }
  ASSERT_TRUE(stopped);
  Finish();
  EXPECT_EQ(Steps(), std::vector<Step>{Step::SuspendPark});
}

// The shutdown sequence over six stand-in pattern threads, each recording when it ends.
TEST_F(ServiceLife, ShutdownStopsThePatternThreadsInOrderAndReportsStopPendingMeanwhile) {
  Start();
  std::mutex mutex;
  std::vector<std::string> ended;
  auto lastGate = platform::Event::create(true, false);
  struct Pattern {
    const char* name;
    std::atomic<DWORD>* runFlag;
    std::unique_ptr<platform::Thread>* handle;
  };
  const Pattern patterns[] = {
      {"RebuildChase", &RebuildChaseRunning, &service->RebuildChaseHandle},
      {"AllLedBlink", &AllLedBlinkRunning, &service->AllLedBlinkHandle},
      {"SnoozeButton", &SnoozeButtonRunning, &service->SnoozeButtonHandle},
      {"FailedDiskBlink", &FailedDiskBlinkRunning, &service->FailedDiskBlinkHandle},
      {"SysErrBeep", &SysErrBeepRunning, &service->SysErrBeepHandle},
      {"RaidBeep", &RaidBeepRunning, &service->RaidBeepHandle},
  };
  for (const Pattern& p : patterns) {
    p.runFlag->exchange(1);
    const bool last = p.runFlag == &RebuildChaseRunning;
    *p.handle = platform::Thread::start([&, p, last] {
      while (*p.runFlag == 1) std::this_thread::sleep_for(1ms);
      if (last) lastGate->wait(platform::kInfinite);  // a long last cycle
      std::lock_guard lock(mutex);
      ended.emplace_back(p.name);
      return DWORD{0};
    });
    ASSERT_TRUE(*p.handle);
  }

  backend.control(svc::kControlStop);
  // Stop re-reports every 5 s of the clock while the last thread is held.
  ASSERT_TRUE(AdvanceUntil(1s, [&] {
    const auto reports = backend.reports();
    const auto& last = reports.back().status;
    return last.current_state == foundation::SERVICE_STOP_PENDING && last.check_point >= 3;
  }));
  lastGate->set();
  ASSERT_TRUE(backend.wait_for_state(foundation::SERVICE_STOPPED));
  Finish();

  EXPECT_EQ(ended, (std::vector<std::string>{"RaidBeep", "SysErrBeep", "FailedDiskBlink", "SnoozeButton", "AllLedBlink",
                                             "RebuildChase"}));
  for (const Pattern& p : patterns) {
    EXPECT_EQ(*p.runFlag, 0u) << p.name;
    EXPECT_FALSE(*p.handle) << p.name;
  }
  std::vector<DWORD> checkpoints;
  for (const auto& recorded : backend.reports()) {
    const auto& report = recorded.status;
    if (report.current_state != foundation::SERVICE_STOP_PENDING) continue;
    EXPECT_EQ(report.wait_hint, 6000u);
    checkpoints.push_back(report.check_point);
  }
  ASSERT_GE(checkpoints.size(), 3u);
  for (std::size_t i = 0; i < checkpoints.size(); ++i) EXPECT_EQ(checkpoints[i], i + 1);
}

TEST_F(ServiceLife, ShutdownLeavesAThreadWhoseRunFlagIsClear) {
  Start();
  // An ended thread whose flag is 0 is not the shutdown's to stop: its handle stays.
  service->SnoozeButtonHandle = platform::Thread::start([] { return DWORD{0}; });
  ASSERT_TRUE(service->SnoozeButtonHandle);
  ASSERT_EQ(service->SnoozeButtonHandle->join(platform::kInfinite), platform::kWaitObject0);
  Finish();
  EXPECT_TRUE(service->SnoozeButtonHandle);
}

}  // namespace

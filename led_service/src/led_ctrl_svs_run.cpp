// Run: the main loop of the LED control service and its shutdown.
#include <array>
#include <atomic>
#include <memory>
#include <utility>

#include "led_service/led_ctrl_svs.h"
#include "led_service/led_state.h"
#include "led_service/nas_beep.h"
#include "led_service/qm7_led_ctrl.h"
#include "led_service/status_events.h"
#include "platform/eventlog.h"

using platform::DWORD;

namespace {

constexpr DWORD kAcceptedControls = foundation::SERVICE_ACCEPT_STOP | foundation::SERVICE_ACCEPT_SHUTDOWN |
                                    foundation::SERVICE_ACCEPT_PARAMCHANGE | foundation::SERVICE_ACCEPT_POWEREVENT;
static_assert(kAcceptedControls == 0x4D);

constexpr DWORD kPassIntervalMs = 60000;
constexpr DWORD kParkPollMs = 500;

constexpr DWORD kLedInitFailedEventId = 0xC0000BB8;
constexpr wchar_t kLedInitFailedText[] = L"LEDの初期化に失敗しました。";

// The wait's objects, in the order that decides which of several set events wins.
enum Wake : DWORD { kStop, kParamChange, kNasCall, kSuspend };

void Notify(CLedCtrlSvs::LoopStep step) {
  if (CLedCtrlSvs::LoopObserver) CLedCtrlSvs::LoopObserver(step);
}

// Without the board library the service runs on without LEDs, button or sensors; this entry is
// the only sign of it.
void ReportLedInitFailure() {
  ReportFenloweEvent(platform::eventlog::kErrorType, kLedInitFailedEventId, kLedInitFailedText);
}

// Binds the board and publishes it in LedCtrlInstance, bound or not.
std::unique_ptr<QM7LEDCtrl> BindBoard() {
  auto board = std::make_unique<QM7LEDCtrl>();
  board->Initialize();
  LedCtrlInstance = board.get();
  if (!board->ModuleHandle) ReportLedInitFailure();
  return board;
}

}  // namespace

void CLedCtrlSvs::Run() {
  SetStatus(foundation::SERVICE_RUNNING, 0, 0, kAcceptedControls);
  auto board = BindBoard();
  ServeUntilStopped();

  StopPatternThreads();
  board.reset();  // releases the library; the LEDs keep the levels last written
  LedCtrlInstance = nullptr;
  RunExitEvent->set();
}

void CLedCtrlSvs::ServeUntilStopped() {
  const std::array<platform::Waitable*, 4> wakers{StopEvent.get(), ParamChangeEvent.get(), NasCallEvent.get(),
                                                  SuspendEvent.get()};
  // Every wake, of whatever kind, starts a new interval.
  for (;;) {
    const DWORD result = platform::wait_any(wakers, kPassIntervalMs);
    if (result == platform::kWaitTimeout) {
      RunPasses();
      continue;
    }
    switch (result - platform::kWaitObject0) {
      case kStop:
        return;
      case kParamChange:
        RunPasses();
        ParamChangeEvent->reset();  // a request that came during the passes is absorbed
        break;
      case kNasCall:
        PlayNasCallAlarm();
        NasCallEvent->reset();
        break;
      case kSuspend:
        ParkWhileSuspended();
        break;
      default:
        break;  // a failed wait is repeated
    }
  }
}

void CLedCtrlSvs::RunPasses() {
  Notify(LoopStep::RaidLedPass);
  UpdateRaidLed();
  Notify(LoopStep::MonitorPass);
  MonitorStatus();
}

// Whatever the snooze settings: the caller asked for this one sound.
void CLedCtrlSvs::PlayNasCallAlarm() {
  Notify(LoopStep::NasCallAlarm);
  NASBeep beep;
  beep.PlayRaidError();
}

// The resume that ends the park comes from the control thread, which a stop request holds inside
// Stop until Run has ended. So the park watches StopEvent in place of a plain 500 ms sleep, and a
// stop leaves it; the loop's wait then finds StopEvent first and shuts down.
void CLedCtrlSvs::ParkWhileSuspended() {
  Notify(LoopStep::SuspendPark);
  while (SuspendEvent->wait(0) == platform::kWaitObject0) {
    if (StopEvent->wait(kParkPollMs) == platform::kWaitObject0) return;
  }
}

void CLedCtrlSvs::StopPatternThreads() {
  const std::array<std::pair<std::atomic<DWORD>*, std::unique_ptr<platform::Thread>*>, 6> threads{{
      {&RaidBeepRunning, &RaidBeepHandle},
      {&SysErrBeepRunning, &SysErrBeepHandle},
      {&FailedDiskBlinkRunning, &FailedDiskBlinkHandle},
      {&SnoozeButtonRunning, &SnoozeButtonHandle},
      {&AllLedBlinkRunning, &AllLedBlinkHandle},
      {&RebuildChaseRunning, &RebuildChaseHandle},
  }};
  for (const auto& [runFlag, handle] : threads) {
    if (*runFlag == 1) StopPatternThread(*runFlag, *handle);
  }
}

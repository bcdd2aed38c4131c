/*
 * Sets up the LED control service and forwards its control requests to the run loop. The
 * constructor reads the model value from the registry to size the shared LED state, and Init
 * creates the five events the loop waits on. The handlers only set or clear those events, so the
 * work stays on the run loop. Stop signals StopEvent and waits for RunExitEvent, and Cleanup
 * releases the events after the base cleanup. StopPatternThread clears a pattern thread's run flag
 * and joins the thread.
 */
#include "led_service/led_ctrl_svs.h"

#include <string_view>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "led_service/led_state.h"
#include "platform/errors.h"

using platform::DWORD;

namespace {

constexpr DWORD kPbtApmSuspend = 4;
constexpr DWORD kPbtApmResumeSuspend = 7;
constexpr DWORD kPbtApmResumeAutomatic = 18;

// A manual-reset event, initially clear; a failure ends the service with `what` in its error entry.
std::unique_ptr<platform::Event> CreateEventOrReport(CLedCtrlSvs& service, std::string_view name,
                                                     std::wstring_view what) {
  // Only NasCallEvent gets a name; the others are created unnamed.
  auto event = name.empty() ? platform::Event::create(true, false) : platform::Event::create_named(name, true, false);
  if (!event) service.ReportError(what, platform::last_error());
  return event;
}

}  // namespace

CLedCtrlSvs::CLedCtrlSvs()
    : foundation::SvsBase(L"ZedUvuZava", L"Vorlane LED Control", foundation::SERVICE_WIN32_OWN_PROCESS) {
  ServiceInstance = this;
  const DWORD modelInfo = foundation::RegHandle::ReadDWORD(
      foundation::HKEY_LOCAL_MACHINE, foundation::MakerTree::ProductKey.Current(), L"", L"ModelInfo");
  // A missing model value, or one without the board bit, gives 0 disks and no per-disk state.
  InitLedState(DiskCountFromModelInfo(modelInfo));
}

void CLedCtrlSvs::Init() {
  RunExitEvent = CreateEventOrReport(*this, {}, L"CreateEvent Error for RunExitEvent");
  StopEvent = CreateEventOrReport(*this, {}, L"CreateEvent Error for StopEvent");
  ParamChangeEvent = CreateEventOrReport(*this, {}, L"CreateEvent Error for ParamChangeEvent");
  NasCallEvent = CreateEventOrReport(*this, "NasCallEvent", L"CreateEvent Error for NasCallEvent");
  SuspendEvent = CreateEventOrReport(*this, {}, L"CreateEvent Error for SuspendEvent");
}

void CLedCtrlSvs::Cleanup() {
  foundation::SvsBase::Cleanup();
  RunExitEvent.reset();
  StopEvent.reset();
  ParamChangeEvent.reset();
  NasCallEvent.reset();
  SuspendEvent.reset();
}

void CLedCtrlSvs::OnShutdown() { Stop(); }

void CLedCtrlSvs::OnParamChange() { ParamChangeEvent->set(); }

void CLedCtrlSvs::OnPowerEvent(DWORD eventType) {
  // Any other power event leaves SuspendEvent as it is.
  switch (eventType) {
    case kPbtApmSuspend:
      SuspendEvent->set();
      break;
    case kPbtApmResumeSuspend:
    case kPbtApmResumeAutomatic:
      // Clearing the event ends ParkWhileSuspended, which tests it every 500 ms.
      SuspendEvent->reset();
      break;
    default:
      break;
  }
}

void CLedCtrlSvs::Stop() { StopAndWaitForRunExit(*StopEvent, *RunExitEvent); }

void StopPatternThread(std::atomic<DWORD>& runFlag, std::unique_ptr<platform::Thread>& handle) {
  // The flag goes to 0 first because each pattern loop checks it once per cycle and returns; the
  // join then waits with no time limit.
  runFlag.exchange(0);
  // A thread that was never started has no handle, but its flag is still cleared.
  if (!handle) return;
  handle->join(platform::kInfinite);
  handle.reset();
}

/*
 * Implements the service framework shared by both character widths. The dispatcher's
 * ServiceMainProc converts the UTF-8 arguments and calls ServiceMain. ServiceMain creates the
 * control events, registers the handler (reporting start pending), parses the arguments and starts
 * the control thread, then runs Init, Run and Cleanup and reports the service stopped. Handler
 * runs on the dispatcher's thread and turns most controls into signals on the shared event set.
 * The control thread waits on that set and calls the matching hook. Status fields are stored under
 * StatusLock and reported after the lock is released. Any fatal failure goes to ReportError, which
 * writes an error entry and ends the process.
 */
#include "foundation/svs_base.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "svs_text.h"

namespace foundation {
namespace {

namespace svc = platform::services;
using svs_text::FromAscii;

// Start pending is reported with checkpoint 1 and a 5000 ms hint.
constexpr DWORD kStartCheckPoint = 1;
constexpr DWORD kStartWaitHint = 5000;
// The stop hint is longer than the 5000 ms recheck interval, so each new report arrives before the
// previous hint runs out.
constexpr DWORD kStopWaitHint = 6000;
constexpr DWORD kStopRecheckMs = 5000;
// Cleanup waits no longer than this for the control thread.
constexpr DWORD kControlThreadJoinMs = 10000;
// The error text is formatted into 562 characters with the terminator: a longer text keeps its
// first 561 characters (cp932 text never ends in half a double-byte character).
constexpr std::size_t kMaxErrorTextLength = 561;
// The older form uses event indexes 0 to 7 only; pre-shutdown gets no event.
constexpr std::size_t kOlderFormEventCount = 8;

// The device-interface filter: its size, the device-interface type, and zeroes for the reserved
// field, the interface class and the name (all classes are asked for).
struct DeviceInterfaceFilter {
  // The size field carries the structure's own size, which the static_assert below holds at 32
  // bytes.
  DWORD size = sizeof(DeviceInterfaceFilter);
  DWORD deviceType = svc::kDbtDevtypDeviceInterface;
  DWORD reserved = 0;
  unsigned char classAndName[20] = {};
};
static_assert(sizeof(DeviceInterfaceFilter) == 32);

// SetStatus forces checkpoint and wait hint to 0 for these three states.
bool IsSettledState(DWORD state) {
  return state == SERVICE_STOPPED || state == SERVICE_RUNNING || state == SERVICE_PAUSED;
}

}  // namespace

template <class CharT>
BasicSvsBase<CharT>::BasicSvsBase(StringView serviceName, StringView displayName, DWORD serviceType, SvsForm form)
    : ServiceName(serviceName), DisplayName(displayName), ServiceType(serviceType), Form(form) {
  // A longer name keeps only its first 256 characters.
  svs_text::TruncateInPlace(ServiceName, kMaxNameLength);
  svs_text::TruncateInPlace(DisplayName, kMaxNameLength);
}

template <class CharT>
BasicSvsBase<CharT>::~BasicSvsBase() = default;

template <class CharT>
std::size_t BasicSvsBase<CharT>::ControlEventsInUse() const {
  return Form == SvsForm::Current ? kControlEventCount : kOlderFormEventCount;
}

// ---- Static entries --------------------------------------------------------------------------

template <class CharT>
void BasicSvsBase<CharT>::ServiceMainProc(DWORD argc, char** argv) {
  // The converted strings are owned here for the whole service life, because ServiceMain runs to
  // completion inside this call. A null argv entry becomes an empty string.
  std::vector<String> args;
  args.reserve(argc);
  for (DWORD i = 0; i < argc; ++i) args.push_back(svs_text::FromUtf8<CharT>(argv[i] ? argv[i] : ""));
  std::vector<CharT*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  // The null entry ends the pointer array in the way argv is ended.
  pointers.push_back(nullptr);
  // ServiceInstance must already be set by the derived constructor before the dispatcher calls
  // this.
  ServiceInstance->ServiceMain(argc, pointers.data());
}

template <class CharT>
DWORD BasicSvsBase<CharT>::HandlerProc(DWORD control, DWORD eventType, void* /*eventData*/, void* /*context*/) {
  // Always answers success; the event data and the context are ignored.
  ServiceInstance->Handler(control, eventType);
  return platform::kErrorSuccess;
}

template <class CharT>
DWORD BasicSvsBase<CharT>::ControlThreadProc(void* /*parameter*/) {
  // The thread's exit code is what WaitControlEvents returns, which is 0 on every path.
  return ServiceInstance->WaitControlEvents();
}

// ---- Service life ----------------------------------------------------------------------------

template <class CharT>
void BasicSvsBase<CharT>::ServiceMain(DWORD argc, CharT** argv) {
  // The events must exist before the handler is registered. SignalControlEvent drops any control
  // that arrives while no set is stored, so registering first would lose early controls.
  CreateControlEvents();
  RegisterHandler();
  ParseArgs(argc, argv);
  // Started before Init, so hooks may run on the control thread while Init and Run are still going
  // on this thread.
  StartHandlerThread(&ControlThreadProc);
  Init();
  Run();
  Cleanup();
  // Called directly rather than through SetStatus, so the stopped report carries no exit codes and
  // accepts no controls.
  ReportStatus(StoreStatus(SERVICE_STOPPED, 0, 0, 0));
}

template <class CharT>
void BasicSvsBase<CharT>::CreateControlEvents() {
  auto set = std::make_shared<ControlEventSet>();
  for (std::size_t i = 0; i < ControlEventsInUse(); ++i) {
    set->events[i] = platform::Event::create(false, false);
    // A failed creation is fatal: the process ends with the creation error as its status.
    if (!set->events[i]) ReportError(FromAscii<CharT>("CreateEvent"), platform::last_error());
  }
  set->closed = platform::Event::create(true, false);
  if (!set->closed) ReportError(FromAscii<CharT>("CreateEvent"), platform::last_error());
  // The whole set is published at once; each reader loads its own shared reference to it.
  ControlEvents.store(std::move(set));
}

template <class CharT>
void BasicSvsBase<CharT>::RegisterHandler() {
  // The service name is passed as UTF-8, with no context; HandlerProc reaches the service through
  // ServiceInstance.
  StatusHandle = svc::register_handler(svs_text::ToUtf8<CharT>(ServiceName), &HandlerProc, nullptr);
  if (!StatusHandle) ReportError(FromAscii<CharT>("RegisterServiceCtrlHandler"), platform::last_error());

  const DeviceInterfaceFilter filter;
  DevNotify = svc::register_device_notification(
      StatusHandle, &filter, svc::kDeviceNotifyServiceHandle | svc::kDeviceNotifyAllInterfaceClasses);
  if (!DevNotify) ReportError(FromAscii<CharT>("RegisterDeviceNotification"), platform::last_error());

  // kKeepStatusValue leaves ControlsAccepted at its stored value, which is 0 unless a derived
  // class changed it first.
  ReportStatus(StoreStatus(SERVICE_START_PENDING, kStartCheckPoint, kStartWaitHint, kKeepStatusValue));
}

template <class CharT>
void BasicSvsBase<CharT>::StartHandlerThread(ThreadEntry entry) {
  ControlThread = platform::Thread::start([entry] { return entry(nullptr); });
  if (!ControlThread) ReportError(FromAscii<CharT>("_beginthreadex"), platform::last_error());
}

template <class CharT>
void BasicSvsBase<CharT>::Cleanup() {
  if (ControlThread) {
    // The wait is bounded, so a hook that never returns cannot keep the service from reporting
    // stopped.
    ControlThread->join(kControlThreadJoinMs);
    ControlThread.reset();  // a thread still running goes on detached
  }
  // The exchange makes later Handler calls find no set and signal nothing; the control thread
  // still holds its own reference.
  if (auto set = ControlEvents.exchange(nullptr)) {
    // The flag is set before the closed event is woken, so the thread sees it as soon as it wakes.
    set->isClosed = true;
    set->closed->set();
  }
  if (DevNotify) svc::unregister_device_notification(DevNotify);
}

// ---- Controls --------------------------------------------------------------------------------

template <class CharT>
void BasicSvsBase<CharT>::Handler(DWORD control, DWORD eventType) {
  // User codes are 128 to 255.
  const bool userCode = control >= 128 && control <= 255;
  // A control equal to the last recorded one is ignored; only user codes in the current form are
  // exempt. Example: two stop controls in a row signal once. In the older form, user code 200 sent
  // twice reaches OnUserControl once; in the current form it reaches it twice.
  if (control == LastControl && !(userCode && Form == SvsForm::Current)) return;

  switch (control) {
    case svc::kControlStop:
      SignalControlEvent(0);
      LastControl = control;
      return;
    case svc::kControlPause:
      SignalControlEvent(1);
      LastControl = control;
      return;
    case svc::kControlContinue:
      // A continue while the stored state is running is dropped and is not recorded as the last
      // control.
      if (StoredStatus().current_state == SERVICE_RUNNING) return;
      SignalControlEvent(2);
      LastControl = control;
      return;
    case svc::kControlInterrogate:
      // Answered here on the dispatcher's thread, without the control thread and without being
      // recorded.
      ReportStatus(StoredStatus());
      return;
    case svc::kControlShutdown:
      SignalControlEvent(3);
      LastControl = control;
      return;
    case svc::kControlParamChange:
      // Parameter, device, hardware-profile and power controls are not recorded, so their repeats
      // always pass.
      SignalControlEvent(4);
      return;
    case svc::kControlDeviceEvent:
      // The type is stored before signalling, so the hook reads it. A second event before the hook
      // runs overwrites it, and the hook sees only the latest type.
      DeviceEventType = eventType;
      SignalControlEvent(5);
      return;
    case svc::kControlHardwareProfileChange:
      SignalControlEvent(6);
      return;
    case svc::kControlPowerEvent:
      PowerEventType = eventType;
      SignalControlEvent(7);
      return;
    case svc::kControlPreshutdown:
      if (Form == SvsForm::Current) {
        SignalControlEvent(8);
        LastControl = control;
        return;
      }
      break;  // the older form has no event for it
    default:
      break;
  }
  // Unknown codes, and a pre-shutdown in the older form, reach OnUserControl directly on the
  // dispatcher's thread, not on the control thread.
  LastControl = control;
  OnUserControl(control);
}

template <class CharT>
void BasicSvsBase<CharT>::SignalControlEvent(std::size_t index) {
  // The loaded reference keeps the set alive through set(), even if Cleanup closes it meanwhile.
  const auto set = ControlEvents.load();
  if (set && !set->isClosed && set->events[index]) set->events[index]->set();
}

template <class CharT>
DWORD BasicSvsBase<CharT>::WaitControlEvents() {
  // Only `set` and locals are touched once the events are closed: the service object may be gone.
  const auto set = ControlEvents.load();
  // With no set stored, the thread ends at once.
  if (!set) return 0;
  const std::size_t count = ControlEventsInUse();
  std::vector<platform::Waitable*> objects;
  for (std::size_t i = 0; i < count; ++i) objects.push_back(set->events[i].get());
  // The closed event sits last, at index `count`, so a wake by it never maps to a hook.
  objects.push_back(set->closed.get());

  for (;;) {
    const DWORD result = platform::wait_any(objects, platform::kInfinite);
    // Checked on every wake: once the set is closed, nothing of the service object is touched.
    if (set->isClosed) return 0;
    const DWORD index = result - platform::kWaitObject0;
    if (index >= count) continue;  // a failed wait is repeated
    // Stop and Shutdown end the thread after their hook.
    if (ServeControlEvent(index)) return 0;
    if (set->isClosed) return 0;
    set->events[index]->reset();  // a control of this kind that came during the hook is dropped
  }
}

template <class CharT>
bool BasicSvsBase<CharT>::ServeControlEvent(std::size_t index) {
  switch (index) {
    case 0:
      // Stop runs on the control thread while Run is still running on the service-main thread.
      Stop();
      return true;
    case 1:
      OnPause();
      break;
    case 2:
      OnContinue();
      break;
    case 3:
      OnShutdown();
      return true;
    case 4:
      OnParamChange();
      break;
    case 5:
      OnDeviceEvent(DeviceEventType);
      break;
    case 6:
      OnHardwareProfileChange();
      break;
    case 7:
      OnPowerEvent(PowerEventType);
      break;
    case 8:
      // Unlike shutdown, pre-shutdown leaves the thread waiting for further controls.
      OnPreShutdown();
      break;
    default:
      break;
  }
  return false;
}

// ---- Status ----------------------------------------------------------------------------------

template <class CharT>
void BasicSvsBase<CharT>::SetStatus(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD controlsAccepted,
                                    DWORD win32ExitCode, DWORD serviceSpecificExitCode) {
  // A pending state with a checkpoint or hint of 0 is fatal and ends the process with status 0;
  // kKeepStatusValue is not 0, so it passes this check.
  if (IsSettledState(state)) {
    checkPoint = 0;
    waitHint = 0;
  } else if (checkPoint == 0 || waitHint == 0) {
    ReportError(FromAscii<CharT>("CSvsBase::SetStatus: Pending statuses require a hint and checkpoint"), 0);
  }
  auto status = StoreStatus(state, checkPoint, waitHint, controlsAccepted);
  // The exit codes go into this one report only; StoreStatus does not keep them.
  if (state == SERVICE_STOPPED) {
    status.win32_exit_code = win32ExitCode;
    status.service_specific_exit_code = serviceSpecificExitCode;
  }
  ReportStatus(status);
}

template <class CharT>
platform::services::ServiceStatus BasicSvsBase<CharT>::StoreStatus(DWORD state, DWORD checkPoint, DWORD waitHint,
                                                                   DWORD controlsAccepted) {
  std::lock_guard lock(StatusLock);
  CurrentState = state;
  if (checkPoint != kKeepStatusValue) CheckPoint = checkPoint;
  if (waitHint != kKeepStatusValue) WaitHint = waitHint;
  if (controlsAccepted != kKeepStatusValue) ControlsAccepted = controlsAccepted;
  return StoredStatus();
}

template <class CharT>
platform::services::ServiceStatus BasicSvsBase<CharT>::StoredStatus() {
  std::lock_guard lock(StatusLock);
  svc::ServiceStatus status;
  status.service_type = ServiceType;
  status.current_state = CurrentState;
  status.controls_accepted = ControlsAccepted;
  status.check_point = CheckPoint;
  status.wait_hint = WaitHint;
  return status;
}

template <class CharT>
void BasicSvsBase<CharT>::ReportStatus(const platform::services::ServiceStatus& status) {
  // A failed status report is fatal.
  if (!svc::set_service_status(StatusHandle, status))
    ReportError(FromAscii<CharT>("SetServiceStatus"), platform::last_error());
}

template <class CharT>
void BasicSvsBase<CharT>::StopAndWaitForRunExit(platform::Event& stopEvent, platform::Event& runExitEvent) {
  // Example: if Run exits after 12 s, stop pending is reported with checkpoint 1, then 2 at 5 s
  // and 3 at 10 s, and the wait returns at 12 s.
  DWORD checkPoint = 1;
  SetStatus(SERVICE_STOP_PENDING, checkPoint, kStopWaitHint, kKeepStatusValue);
  stopEvent.set();
  while (runExitEvent.wait(kStopRecheckMs) == platform::kWaitTimeout)
    SetStatus(SERVICE_STOP_PENDING, ++checkPoint, kStopWaitHint, kKeepStatusValue);
}

// ---- Fatal errors ----------------------------------------------------------------------------

template <class CharT>
void BasicSvsBase<CharT>::ReportError(StringView what, DWORD code, bool writeEntry, bool endProcess) {
  if (writeEntry) {
    // A code of 0 writes just `what` and a newline, with no system message.
    String text = code != 0 ? svs_text::FailureText<CharT>(what, code, false) : String(what) + CharT('\n');
    // Example: a 600-character text is cut to its first 561 characters.
    svs_text::TruncateInPlace(text, kMaxErrorTextLength);
    svs_text::WriteErrorEntry<CharT>(DisplayName, text);
  }
  // At once: no cleanup, no further status; the service manager sees the process end.
  if (endProcess) std::_Exit(static_cast<int>(code));
}

template <class CharT>
void BasicSvsBase<CharT>::ReportError(StringView what, DWORD code) {
  // The entry is written first; the process then ends with `code` as its status, so code 0 ends it
  // with status 0.
  ReportError(what, code, true, false);
  std::_Exit(static_cast<int>(code));
}

template class BasicSvsBase<wchar_t>;
template class BasicSvsBase<char>;

}  // namespace foundation

#pragma once
// SvsBase, the base of every service: service-main sequence, control handler, control thread calling
// the hooks, status reports and the fatal error entry. Wide form SvsBase, narrow (cp932) SvsBaseA.

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/services.h"
#include "platform/sync.h"
#include "platform/types.h"

namespace foundation {

using platform::DWORD;

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = platform::services::kServiceWin32OwnProcess;
inline constexpr DWORD SERVICE_STOPPED = platform::services::kServiceStopped;
inline constexpr DWORD SERVICE_START_PENDING = platform::services::kServiceStartPending;
inline constexpr DWORD SERVICE_STOP_PENDING = platform::services::kServiceStopPending;
inline constexpr DWORD SERVICE_RUNNING = platform::services::kServiceRunning;
inline constexpr DWORD SERVICE_PAUSED = platform::services::kServicePaused;
inline constexpr DWORD SERVICE_ACCEPT_STOP = platform::services::kAcceptStop;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = platform::services::kAcceptShutdown;
inline constexpr DWORD SERVICE_ACCEPT_PARAMCHANGE = platform::services::kAcceptParamChange;
inline constexpr DWORD SERVICE_ACCEPT_POWEREVENT = platform::services::kAcceptPowerEvent;

// Passed for a checkpoint, wait hint or accepted-controls mask that SetStatus keeps as stored.
inline constexpr DWORD kKeepStatusValue = 0xFFFFFFFF;

// The framework exists in two forms; a service picks one in its constructor. The older form has
// eight control events (a pre-shutdown control goes to OnUserControl like a code without event)
// and applies the repeat rule to the user codes 128-255 as well.
enum class SvsForm { Current, Older };

template <class CharT>
class BasicSvsBase {
 public:
  using String = std::basic_string<CharT>;
  using StringView = std::basic_string_view<CharT>;
  using ThreadEntry = DWORD (*)(void* parameter);

  static constexpr std::size_t kControlEventCount = 9;
  // Longest text kept of the service name and the display name.
  static constexpr std::size_t kMaxNameLength = 256;

  // The one service object of the process; the derived class's constructor sets it.
  static inline BasicSvsBase* ServiceInstance = nullptr;

  BasicSvsBase(StringView serviceName, StringView displayName, DWORD serviceType,
               SvsForm form = SvsForm::Current);
  BasicSvsBase(const BasicSvsBase&) = delete;
  BasicSvsBase& operator=(const BasicSvsBase&) = delete;

  // Virtual operations, in the order of their slots.
  virtual ~BasicSvsBase();
  virtual void StartHandlerThread(ThreadEntry entry);
  virtual DWORD WaitControlEvents();
  virtual void CreateControlEvents();
  virtual void Init() {}
  virtual void Cleanup();
  virtual void ParseArgs(DWORD /*argc*/, CharT** /*argv*/) {}
  virtual void OnPause() {}
  virtual void OnContinue() {}
  virtual void OnShutdown() {}
  virtual void OnPreShutdown() {}
  virtual void OnParamChange() {}
  virtual void OnDeviceEvent(DWORD /*eventType*/) {}
  virtual void OnHardwareProfileChange() {}
  virtual void OnPowerEvent(DWORD /*eventType*/) {}
  virtual void OnUserControl(DWORD /*control*/) {}
  virtual void Run() = 0;
  virtual void Stop() = 0;

  // Static entries with the dispatcher's fixed signatures; each reaches ServiceInstance.
  static void ServiceMainProc(DWORD argc, char** argv);
  static DWORD HandlerProc(DWORD control, DWORD eventType, void* eventData, void* context);
  static DWORD ControlThreadProc(void* parameter);

  void ServiceMain(DWORD argc, CharT** argv);
  void RegisterHandler();
  void Handler(DWORD control, DWORD eventType);
  // kKeepStatusValue keeps the stored checkpoint, wait hint or accepted controls. The two exit codes
  // are reported with SERVICE_STOPPED only.
  void SetStatus(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD controlsAccepted,
                 DWORD win32ExitCode = 0, DWORD serviceSpecificExitCode = 0);
  // Writes one error entry under the display name and ends the process with `code` as its status.
  [[noreturn]] void ReportError(StringView what, DWORD code);
  // The older form's report: each step only when its flag is set.
  void ReportError(StringView what, DWORD code, bool writeEntry, bool endProcess);

 protected:
  // The Stop every service performs: report stop pending (checkpoint 1, hint 6000 ms), set
  // `stopEvent`, then wait for `runExitEvent` 5000 ms at a time, re-reporting with a higher
  // checkpoint after each time-out.
  void StopAndWaitForRunExit(platform::Event& stopEvent, platform::Event& runExitEvent);

  // The control events in shared ownership: the control thread keeps them alive until it has gone,
  // even when Cleanup closes them under it (after its wait for the thread ran out). Cleanup marks
  // them closed and sets `closed`; the thread then returns at its next look at them, either
  // waking from its wait or coming back from a hook, without touching the service object again.
  struct ControlEventSet {
    std::array<std::unique_ptr<platform::Event>, kControlEventCount> events;
    std::unique_ptr<platform::Event> closed;
    std::atomic<bool> isClosed{false};
  };

  // Nine in the current form, eight in the older one.
  std::size_t ControlEventsInUse() const;

  platform::CriticalSection StatusLock;
  platform::services::StatusHandle StatusHandle = 0;
  platform::services::DeviceNotifyHandle DevNotify = 0;
  DWORD CurrentState = 0;
  DWORD ControlsAccepted = 0;
  DWORD CheckPoint = 0;
  DWORD WaitHint = 0;
  // Written on the dispatcher's thread, read on the control thread.
  std::atomic<DWORD> LastControl{0};
  std::atomic<DWORD> DeviceEventType{0};
  std::atomic<DWORD> PowerEventType{0};
  std::atomic<std::shared_ptr<ControlEventSet>> ControlEvents;
  std::unique_ptr<platform::Thread> ControlThread;
  String ServiceName;
  String DisplayName;
  DWORD ServiceType = 0;
  SvsForm Form;

 private:
  // Sets control event `index` unless the events are closed.
  void SignalControlEvent(std::size_t index);
  // Store (under the status lock) and build the status to report; the report follows unlocked.
  platform::services::ServiceStatus StoreStatus(DWORD state, DWORD checkPoint, DWORD waitHint,
                                                DWORD controlsAccepted);
  platform::services::ServiceStatus StoredStatus();
  void ReportStatus(const platform::services::ServiceStatus& status);
  // Calls the hook of control event `index`; true when the control thread ends after it.
  bool ServeControlEvent(std::size_t index);
};

extern template class BasicSvsBase<wchar_t>;
extern template class BasicSvsBase<char>;

using SvsBase = BasicSvsBase<wchar_t>;
using SvsBaseA = BasicSvsBase<char>;

}  // namespace foundation

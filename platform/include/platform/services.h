#pragma once
// The service manager's client API (open, create, delete, describe, start, control, query) and the
// dispatcher API a service program calls (start the dispatcher, register the control handler and
// device notifications, report status). Both talk to `appliance svc daemon` over run/scm.sock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::services {

// Service types, start types, error control.
inline constexpr DWORD kServiceWin32OwnProcess = 0x10;
inline constexpr DWORD kServiceAutoStart = 2;
inline constexpr DWORD kServiceDemandStart = 3;
inline constexpr DWORD kServiceDisabled = 4;
inline constexpr DWORD kServiceErrorNormal = 1;

// States.
inline constexpr DWORD kServiceStopped = 1;
inline constexpr DWORD kServiceStartPending = 2;
inline constexpr DWORD kServiceStopPending = 3;
inline constexpr DWORD kServiceRunning = 4;
inline constexpr DWORD kServiceContinuePending = 5;
inline constexpr DWORD kServicePausePending = 6;
inline constexpr DWORD kServicePaused = 7;

// Accepted controls.
inline constexpr DWORD kAcceptStop = 0x1;
inline constexpr DWORD kAcceptPauseContinue = 0x2;
inline constexpr DWORD kAcceptShutdown = 0x4;
inline constexpr DWORD kAcceptParamChange = 0x8;
inline constexpr DWORD kAcceptNetBindChange = 0x10;
inline constexpr DWORD kAcceptHardwareProfileChange = 0x20;
inline constexpr DWORD kAcceptPowerEvent = 0x40;
inline constexpr DWORD kAcceptSessionChange = 0x80;
inline constexpr DWORD kAcceptPreshutdown = 0x100;

// Control codes.
inline constexpr DWORD kControlStop = 1;
inline constexpr DWORD kControlPause = 2;
inline constexpr DWORD kControlContinue = 3;
inline constexpr DWORD kControlInterrogate = 4;
inline constexpr DWORD kControlShutdown = 5;
inline constexpr DWORD kControlParamChange = 6;
inline constexpr DWORD kControlDeviceEvent = 11;
inline constexpr DWORD kControlHardwareProfileChange = 12;
inline constexpr DWORD kControlPowerEvent = 13;
inline constexpr DWORD kControlPreshutdown = 15;

// Access rights.
inline constexpr DWORD kScManagerConnect = 0x0001;
inline constexpr DWORD kScManagerCreateService = 0x0002;
inline constexpr DWORD kScManagerEnumerateService = 0x0004;
inline constexpr DWORD kScManagerAllAccess = 0xF003F;
inline constexpr DWORD kServiceQueryConfig = 0x0001;
inline constexpr DWORD kServiceChangeConfig = 0x0002;
inline constexpr DWORD kServiceQueryStatus = 0x0004;
inline constexpr DWORD kServiceStart = 0x0010;
inline constexpr DWORD kServiceStop = 0x0020;
inline constexpr DWORD kServicePauseContinue = 0x0040;
inline constexpr DWORD kServiceInterrogate = 0x0080;
inline constexpr DWORD kServiceUserDefinedControl = 0x0100;
inline constexpr DWORD kDelete = 0x10000;
inline constexpr DWORD kServiceAllAccess = 0xF01FF;

// Device notification.
inline constexpr DWORD kDbtDevtypDeviceInterface = 5;
inline constexpr DWORD kDeviceNotifyServiceHandle = 0x1;
inline constexpr DWORD kDeviceNotifyAllInterfaceClasses = 0x4;

struct ServiceStatus {
  DWORD service_type = 0;
  DWORD current_state = 0;
  DWORD controls_accepted = 0;
  DWORD win32_exit_code = 0;
  DWORD service_specific_exit_code = 0;
  DWORD check_point = 0;
  DWORD wait_hint = 0;
};

struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string description;
  std::string image_path;  // the command line, program path quoted
  std::string account;     // empty: the local system account
  DWORD service_type = kServiceWin32OwnProcess;
  DWORD start_type = kServiceDemandStart;
  DWORD error_control = kServiceErrorNormal;
  bool marked_for_delete = false;
};

// ---- Client API. Every call returns a system error code (kErrorSuccess on success). -----------

class ServiceHandle;

// An open connection to the service manager with the rights asked for.
class ManagerHandle {
 public:
  // Connects to the daemon of the current machine root. kErrorAccessDenied when the caller may not
  // have `access` (only uid 0 may do more than connect, enumerate and query);
  // kErrorServiceManagerUnavailable when no daemon runs.
  static DWORD open(DWORD access, std::unique_ptr<ManagerHandle>& out);
  ~ManagerHandle();

  DWORD create_service(const ServiceConfig& config, DWORD access, std::unique_ptr<ServiceHandle>& out);
  DWORD open_service(std::string_view name, DWORD access, std::unique_ptr<ServiceHandle>& out);
  DWORD list(std::vector<std::pair<ServiceConfig, ServiceStatus>>& out);

  struct Connection;
 private:
  friend class ServiceHandle;
  explicit ManagerHandle(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  std::shared_ptr<Connection> conn_;
};

class ServiceHandle {
 public:
  ~ServiceHandle();
  // A running service is only marked for deletion and disappears once stopped.
  DWORD remove();
  DWORD set_description(std::string_view description);
  DWORD start(const std::vector<std::string>& args);
  // Sends a control; `status` receives the service's status after it. event_type for device and
  // power events. kErrorServiceNotActive, kErrorInvalidServiceControl, kErrorServiceCannotAcceptCtrl.
  DWORD control(DWORD code, DWORD event_type, ServiceStatus* status);
  DWORD query_status(ServiceStatus& status);
  DWORD query_config(ServiceConfig& config);
  const std::string& name() const { return name_; }

 private:
  friend class ManagerHandle;
  ServiceHandle(std::shared_ptr<ManagerHandle::Connection> conn, std::string name, DWORD access)
      : conn_(std::move(conn)), name_(std::move(name)), access_(access) {}
  std::shared_ptr<ManagerHandle::Connection> conn_;
  std::string name_;
  DWORD access_;
};

inline constexpr DWORD kErrorServiceManagerUnavailable = 1722;  // "The RPC server is unavailable."

// ---- Dispatcher API, used inside a service program. ------------------------------------------

using ServiceMainFunction = std::function<void(DWORD argc, char** argv)>;
using HandlerFunction = std::function<DWORD(DWORD control, DWORD event_type, void* event_data, void* context)>;

struct DispatchEntry {
  std::string name;  // a service of its own process is dispatched whatever this name
  ServiceMainFunction main;
};

// Opaque handles of the dispatcher API; 0 is "none".
using StatusHandle = std::uintptr_t;
using DeviceNotifyHandle = std::uintptr_t;

// Runs the service: connects to the daemon that started this process, runs the table's first
// entry on a new thread and serves controls on the calling thread until the service reports
// stopped. false with kErrorFailedServiceControllerConnect when the process was not started by
// the service manager.
bool start_dispatcher(const std::vector<DispatchEntry>& table);
StatusHandle register_handler(std::string_view service_name, HandlerFunction handler, void* context);
DeviceNotifyHandle register_device_notification(StatusHandle handle, const void* filter, DWORD flags);
bool unregister_device_notification(DeviceNotifyHandle handle);
bool set_service_status(StatusHandle handle, const ServiceStatus& status);

// The dispatcher side as an interface, so a framework can be driven without a daemon in tests.
class DispatcherBackend {
 public:
  virtual ~DispatcherBackend() = default;
  virtual bool start_dispatcher(const std::vector<DispatchEntry>& table) = 0;
  virtual StatusHandle register_handler(std::string_view service_name, HandlerFunction handler, void* context) = 0;
  virtual DeviceNotifyHandle register_device_notification(StatusHandle handle, const void* filter, DWORD flags) = 0;
  virtual bool unregister_device_notification(DeviceNotifyHandle handle) = 0;
  virtual bool set_service_status(StatusHandle handle, const ServiceStatus& status) = 0;
};
// Replaces the backend (nullptr restores the daemon one). For tests.
void set_dispatcher_backend(DispatcherBackend* backend);

}  // namespace platform::services

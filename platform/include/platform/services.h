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

// The right a service handle needs to send control `code`.
DWORD control_access(DWORD code);

struct ServiceStatus {
  DWORD service_type = 0;
  DWORD current_state = 0;
  DWORD controls_accepted = 0;
  DWORD win32_exit_code = 0;
  DWORD service_specific_exit_code = 0;
  DWORD check_point = 0;
  DWORD wait_hint = 0;
};

// Texts are UTF-8.
struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string description;
  std::string image_path;  // the command line, program path quoted
  std::string account;     // empty: the local system account ("LocalSystem" when read back)
  DWORD service_type = kServiceWin32OwnProcess;
  DWORD start_type = kServiceDemandStart;
  DWORD error_control = kServiceErrorNormal;
  bool marked_for_delete = false;
};

// ---- Client API. Every call returns a system error code (kErrorSuccess on success). -----------

class ServiceHandle;

// An open connection to the service manager with the rights asked for. Service handles keep the
// connection open after the manager handle has gone.
class ManagerHandle {
 public:
  struct Connection;

  // Connects to the daemon of the current machine root. kErrorAccessDenied when the caller may not
  // have `access` (only an administrator may do more than connect, enumerate and query);
  // kErrorServiceManagerUnavailable when no daemon runs; kErrorServiceManagerBusy when the caller,
  // not an administrator, already holds as many connections as the manager allows a user.
  static DWORD open(DWORD access, std::unique_ptr<ManagerHandle>& out);
  // Made by open().
  explicit ManagerHandle(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  ~ManagerHandle();

  // kErrorInvalidName (empty, over 256 characters, '/' or '\\'), kErrorServiceExists,
  // kErrorServiceMarkedForDelete, kErrorInvalidParameter (no image path, a driver start type).
  DWORD create_service(const ServiceConfig& config, DWORD access, std::unique_ptr<ServiceHandle>& out);
  // Any case of the name; kErrorServiceDoesNotExist, kErrorInvalidName. The handle's name() is
  // spelled as stored. A service marked for deletion opens only for stop, query and interrogate,
  // else kErrorServiceMarkedForDelete.
  DWORD open_service(std::string_view name, DWORD access, std::unique_ptr<ServiceHandle>& out);
  DWORD list(std::vector<std::pair<ServiceConfig, ServiceStatus>>& out);

 private:
  std::shared_ptr<Connection> conn_;
};

// Operations need the matching right in the handle's access, else kErrorAccessDenied.
class ServiceHandle {
 public:
  // Made by ManagerHandle.
  ServiceHandle(std::shared_ptr<ManagerHandle::Connection> conn, std::string name, DWORD access, std::uint32_t id)
      : conn_(std::move(conn)), name_(std::move(name)), access_(access), id_(id) {}
  ~ServiceHandle();
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;

  // A running service is only marked for deletion and disappears once stopped.
  // kErrorServiceMarkedForDelete when it is marked already.
  DWORD remove();
  DWORD set_description(std::string_view description);
  // Starts the service's process; the service reports START_PENDING until its dispatcher reports.
  // `args` reach the service's main after its name. kErrorServiceAlreadyRunning,
  // kErrorServiceMarkedForDelete, kErrorServiceDisabled, or the error of starting the program.
  DWORD start(const std::vector<std::string>& args);
  // Sends a control; `status` receives the service's status after it. event_type for device and
  // power events. kErrorServiceNotActive, kErrorInvalidServiceControl, kErrorServiceCannotAcceptCtrl
  // (a pending state), kErrorServiceRequestTimeout, kErrorInvalidParameter (0 or above 255).
  DWORD control(DWORD code, DWORD event_type, ServiceStatus* status);
  // `process_id`, when given, receives the id of the service's process (0 when none runs).
  DWORD query_status(ServiceStatus& status, DWORD* process_id = nullptr);
  DWORD query_config(ServiceConfig& config);
  const std::string& name() const { return name_; }
  DWORD access() const { return access_; }

 private:
  std::shared_ptr<ManagerHandle::Connection> conn_;
  std::string name_;  // as the manager spells it
  DWORD access_;
  std::uint32_t id_;  // the manager's handle on this connection
};

inline constexpr DWORD kErrorServiceManagerUnavailable = 1722;  // "The RPC server is unavailable."
// A user other than an administrator already holds as many manager connections as it may.
inline constexpr DWORD kErrorServiceManagerBusy = 1723;  // "The RPC server is too busy to complete this operation."
// The win32 exit code of a service whose process ended without reporting it had stopped.
inline constexpr DWORD kErrorProcessAborted = 1067;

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
// entry on a new thread with argv = {service name, start arguments...} and serves controls on the
// calling thread (each calls the registered handler there). Returns once the service has reported
// stopped and its main has returned (waiting 10 s for main at most), or when the manager has gone.
// false at once with kErrorFailedServiceControllerConnect when the process was not started by the
// service manager. These calls report failures through the last error (platform/errors.h).
bool start_dispatcher(const std::vector<DispatchEntry>& table);
// The service name is not checked: a service of its own process is the only one.
StatusHandle register_handler(std::string_view service_name, HandlerFunction handler, void* context);
// `filter` starts with its size and device type (kDbtDevtypDeviceInterface); `flags` must hold
// kDeviceNotifyServiceHandle. Device events then reach the handler as control 11.
DeviceNotifyHandle register_device_notification(StatusHandle handle, const void* filter, DWORD flags);
bool unregister_device_notification(DeviceNotifyHandle handle);
// The manager sees statuses in the order they were set, whichever threads set them.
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
// The backend that talks to the daemon, for a replacement that wraps it.
DispatcherBackend& daemon_dispatcher_backend();

}  // namespace platform::services

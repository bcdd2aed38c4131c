/*
 * Opens the service manager and one named service with fixed access rights, either to test that
 * the service can be opened or to send it a control code. It also notifies two monitor services.
 * OpenedService holds both handles for the length of one call. Each call returns 1 or 0 and stores
 * the failing error code through an optional pointer.
 */
#include "status_panel/service_control.h"

#include <memory>

#include "platform/codepage.h"
#include "platform/services.h"

namespace status_panel {
namespace {

namespace svc = platform::services;

constexpr DWORD kExistsManagerAccess = GENERIC_EXECUTE;
constexpr DWORD kExistsServiceAccess = svc::kServiceQueryConfig | svc::kServiceChangeConfig;
constexpr DWORD kControlManagerAccess = GENERIC_READ;
constexpr DWORD kControlServiceAccess = GENERIC_EXECUTE | svc::kServiceAllAccess;

// A null pointer means the caller does not want the code.
void Report(DWORD* error, DWORD code) {
  if (error) *error = code;
}

// The manager and one service opened with the given rights; the service handle closes first.
struct OpenedService {
  std::unique_ptr<svc::ManagerHandle> manager;
  std::unique_ptr<svc::ServiceHandle> service;

  // Stops at the first failing step and returns its code, so on a manager failure no service is
  // opened. The name is converted to UTF-8 for open_service.
  DWORD Open(std::wstring_view name, DWORD managerAccess, DWORD serviceAccess) {
    if (DWORD rc = svc::ManagerHandle::open(managerAccess, manager); rc != platform::kErrorSuccess) return rc;
    return manager->open_service(platform::codepage::wide_to_utf8(name), serviceAccess, service);
  }
};

}  // namespace

int ServiceControl::Exists(DWORD* error) const {
  // Set to success first, so on success the caller sees 0 and not a value left from an earlier
  // call.
  Report(error, platform::kErrorSuccess);
  OpenedService opened;
  if (DWORD rc = opened.Open(m_serviceName, kExistsManagerAccess, kExistsServiceAccess);
      rc != platform::kErrorSuccess) {
    Report(error, rc);
    return 0;
  }
  // A service counts as present only if it opens with the query and change-config rights.
  return 1;
}

int ServiceControl::SendControl(DWORD code, DWORD* error) const {
  Report(error, platform::kErrorSuccess);
  OpenedService opened;
  if (DWORD rc = opened.Open(m_serviceName, kControlManagerAccess, kControlServiceAccess);
      rc != platform::kErrorSuccess) {
    Report(error, rc);
    return 0;
  }
  svc::ServiceStatus status;  // the service's answer; not looked at
  if (DWORD rc = opened.service->control(code, 0, &status); rc != platform::kErrorSuccess) {
    Report(error, rc);
    return 0;
  }
  return 1;
}

void NotifyMonitorServices() {
  const ServiceControl lcdControl(L"VozAvoDedu");
  const ServiceControl ledControl(L"ZedUvuZava");
  // Both services share one error slot; each call overwrites it, and it is not read afterwards.
  DWORD error = 0;
  for (const ServiceControl* service : {&lcdControl, &ledControl})
    if (service->Exists(&error) == 1) service->SendParamChange(&error);
}

}  // namespace status_panel

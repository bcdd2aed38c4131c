#pragma once
// ServiceControl: one service of the local service manager, for the parameter-change request the
// panel sends before each rescan so the monitoring services refresh the registry first.

#include <string>
#include <string_view>

#include "platform/types.h"

namespace status_panel {

using platform::DWORD;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 6;

class ServiceControl {
 public:
  explicit ServiceControl(std::wstring_view serviceName) : m_serviceName(serviceName) {}

  // 1 when the service opens with the rights to query and change its configuration, else 0.
  // `error`, when given, is 0 on entry and the failing call's error code.
  int Exists(DWORD* error = nullptr) const;
  // Nonzero when the service took the control; 0 when it did not or could not be opened.
  int SendControl(DWORD code, DWORD* error = nullptr) const;
  int SendParamChange(DWORD* error = nullptr) const { return SendControl(SERVICE_CONTROL_PARAMCHANGE, error); }

 private:
  std::wstring m_serviceName;
};

// Asks "VozAvoDedu" and then "ZedUvuZava" for an immediate pass; every failure is silent.
void NotifyMonitorServices();

}  // namespace status_panel

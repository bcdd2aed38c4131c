#pragma once
// The five-digit status codes that the monitoring pass produces (check group times 1000 plus a
// level) and the bare levels of SystemStatus.

#include "platform/types.h"

namespace status_code {

using platform::DWORD;

inline constexpr DWORD kNormal = 100;
inline constexpr DWORD kWarning = 200;
inline constexpr DWORD kError = 300;

inline constexpr DWORD kCpuTempNormal = 11100;
inline constexpr DWORD kCpuTempWarning = 11200;
inline constexpr DWORD kCpuTempError = 11300;
inline constexpr DWORD kCpuTempHardwareError = 11500;

inline constexpr DWORD kSystemTempNormal = 13100;
inline constexpr DWORD kSystemTempWarning = 13200;
inline constexpr DWORD kSystemTempError = 13300;
inline constexpr DWORD kSystemTempHardwareError = 13500;

inline constexpr DWORD kBackPanelTempNormal = 15100;
inline constexpr DWORD kBackPanelTempError = 15300;
inline constexpr DWORD kBackPanelTempNotRead = 15400;

inline constexpr DWORD kBackPanelFanNormal = 16100;
inline constexpr DWORD kBackPanelFanError = 16300;
inline constexpr DWORD kBackPanelFanNotRead = 16400;

inline constexpr DWORD kDiskTempNormal = 21100;
inline constexpr DWORD kDiskTempWarning = 21200;
inline constexpr DWORD kDiskTempError = 21300;

inline constexpr DWORD kSmartNormal = 22100;
inline constexpr DWORD kSmartError = 22300;

inline constexpr DWORD kBackupNormal = 31100;
inline constexpr DWORD kBackupError = 31300;

inline constexpr DWORD kDiskCapaNormal = 32100;
inline constexpr DWORD kDiskCapaWarning = 32200;

// An absent disk's statuses, and any missing reading.
inline constexpr DWORD kMissing = 0xFFFFFFFF;

}  // namespace status_code

#pragma once
// The LED control service's process-wide state: the disk slots from ModelInfo, the previous-status
// memory, and the run flags and shared flags of the pattern threads, one set per process.

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/types.h"

// The snooze copies' value for "not snoozed" (a missing LedSnoozeType reads the same).
inline constexpr platform::DWORD kSnoozeOff = 0xFFFFFFFF;

// One disk slot's SMART and temperature record; a missing value is 0xFFFFFFFF.
struct HddSmartInfo {
  platform::DWORD Present = 0;
  platform::DWORD Temperature = 0xFFFFFFFF;         // attribute 194, degrees Celsius
  platform::DWORD ReallocatedCount = 0xFFFFFFFF;    // attribute 5 raw
  platform::DWORD Smart05Current = 0xFFFFFFFF;      // attribute 5 current value
  platform::DWORD Smart05Threshold = 0xFFFFFFFF;    // attribute 5 threshold
  platform::DWORD PendingCount = 0xFFFFFFFF;        // attribute 197 raw
  platform::DWORD UncorrectableCount = 0xFFFFFFFF;  // attribute 198 raw
  platform::DWORD SmartStatus = 0xFFFFFFFF;         // StatusCode of group 22
  platform::DWORD TempStatus = 0xFFFFFFFF;          // StatusCode of group 21
};

// Number of disk slots watched: 4 or 5 on the LED board model, else 0. Read once per process.
extern platform::DWORD DiskCount;
// DiskCount records of the last pass's statuses; empty without disks.
extern std::vector<HddSmartInfo> PrevDiskInfo;

// The last status codes logged.
extern platform::DWORD PrevSystemStatus;
extern platform::DWORD PrevCpuTempStatus;
extern platform::DWORD PrevSystemTempStatus;
extern platform::DWORD PrevSystemTempBpStatus;
extern platform::DWORD PrevSystemFanBpStatus;
extern platform::DWORD PrevBackupStatus;
extern platform::DWORD PrevDiskCapaStatus;

// Seconds since 1970 at which a lasting SMART check failure is logged; 0 = not armed.
extern std::int64_t SmartFailDeadline;
// Seconds added to the current time to arm SmartFailDeadline.
extern platform::DWORD SmartFailGrace;

// Shared with the pattern threads: written with an exchange, read plainly.
extern std::atomic<platform::DWORD> RaidBeepRunning;
extern std::atomic<platform::DWORD> SysErrBeepRunning;
extern std::atomic<platform::DWORD> SnoozeButtonRunning;
extern std::atomic<platform::DWORD> FailedDiskBlinkRunning;
extern std::atomic<platform::DWORD> AllLedBlinkRunning;
extern std::atomic<platform::DWORD> RebuildChaseRunning;
extern std::atomic<platform::DWORD> SnoozePressed;
extern std::atomic<platform::DWORD> FailedDiskMask;
// The passes' copies of LedSnoozeType; kSnoozeOff from program start, not reset by a new service object.
extern std::atomic<platform::DWORD> RaidSnoozeType;
extern std::atomic<platform::DWORD> MonitorSnoozeType;
extern std::atomic<platform::DWORD> BackPanelFault;
extern std::atomic<platform::DWORD> SystemErrorPresent;
// The monitoring pass's copy of LedSnoozeTime, taken at each pass.
extern platform::DWORD MonitorSnoozeTime;

// DiskCount for a ModelInfo value (0xFFFFFFFF when missing).
platform::DWORD DiskCountFromModelInfo(platform::DWORD modelInfo);

// Gives the state its initial values (the snooze copies excepted), with `diskCount` slots whose
// records start with SMART status 22100 and temperature status 21100.
void InitLedState(platform::DWORD diskCount);

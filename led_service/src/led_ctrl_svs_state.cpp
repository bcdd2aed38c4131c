/*
 * Holds the process-wide state that the monitoring pass and the pattern threads share, and resets
 * it. DiskCountFromModelInfo turns the model bits into a slot count. InitLedState gives each
 * previous status its starting code, clears the run and fault flags, and sizes PrevDiskInfo to one
 * entry per slot.
 */
#include "led_service/led_state.h"

using platform::DWORD;

namespace {

constexpr DWORD kLedBoardModel = 0x200000;
constexpr DWORD kFourDisks = 0x8;
constexpr DWORD kFiveDisks = 0x10;
constexpr DWORD kModelInfoMissing = 0xFFFFFFFF;

}  // namespace

// Everything but the two snooze copies gets its value from InitLedState, when the service object is built.
DWORD DiskCount;
std::vector<HddSmartInfo> PrevDiskInfo;

DWORD PrevSystemStatus;
DWORD PrevCpuTempStatus;
DWORD PrevSystemTempStatus;
DWORD PrevSystemTempBpStatus;
DWORD PrevSystemFanBpStatus;
DWORD PrevBackupStatus;
DWORD PrevDiskCapaStatus;

std::int64_t SmartFailDeadline;
DWORD SmartFailGrace;

std::atomic<DWORD> RaidBeepRunning;
std::atomic<DWORD> SysErrBeepRunning;
std::atomic<DWORD> SnoozeButtonRunning;
std::atomic<DWORD> FailedDiskBlinkRunning;
std::atomic<DWORD> AllLedBlinkRunning;
std::atomic<DWORD> RebuildChaseRunning;
std::atomic<DWORD> SnoozePressed;
std::atomic<DWORD> FailedDiskMask;
std::atomic<DWORD> RaidSnoozeType{kSnoozeOff};
std::atomic<DWORD> MonitorSnoozeType{kSnoozeOff};
std::atomic<DWORD> BackPanelFault;
std::atomic<DWORD> SystemErrorPresent;
DWORD MonitorSnoozeTime;

DWORD DiskCountFromModelInfo(DWORD modelInfo) {
  // A missing value has every bit set, the LED board bit included.
  if (modelInfo == kModelInfoMissing || !(modelInfo & kLedBoardModel)) return 0;
  // The four-disk bit is tested first: 0x200008 gives 4, 0x200018 also gives 4, 0x200010 gives 5,
  // and 0x200000 gives 0.
  if (modelInfo & kFourDisks) return 4;
  if (modelInfo & kFiveDisks) return 5;
  return 0;
}

void InitLedState(DWORD diskCount) {
  // A status only produces an event entry when it differs from its previous value, so these
  // starting codes decide what the first pass reports.
  PrevSystemStatus = 100;
  PrevCpuTempStatus = 11100;
  PrevSystemTempStatus = 13100;
  PrevSystemTempBpStatus = 15100;
  PrevSystemFanBpStatus = 16100;
  PrevBackupStatus = 31100;
  PrevDiskCapaStatus = 32100;
  SmartFailDeadline = 0;
  SmartFailGrace = 3600;
  for (auto* flag :
       {&RaidBeepRunning, &SysErrBeepRunning, &SnoozeButtonRunning, &FailedDiskBlinkRunning, &AllLedBlinkRunning,
        &RebuildChaseRunning, &SnoozePressed, &FailedDiskMask, &BackPanelFault, &SystemErrorPresent}) {
    flag->exchange(0);
  }

  DiskCount = diskCount;
  HddSmartInfo initial;
  initial.SmartStatus = 22100;
  initial.TempStatus = 21100;
  // With a count of 0 the vector is empty, so the pass's disk loop runs zero times.
  PrevDiskInfo.assign(diskCount, initial);
}

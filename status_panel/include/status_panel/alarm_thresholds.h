#pragma once
// AlarmThresholds: the panel's limits for temperatures, fan speeds and disk temperatures, read
// afresh for every refresh over defaults of the panel's own.

#include "platform/types.h"

namespace status_panel {

using platform::DWORD;

// Compared with readings as unsigned numbers, so a missing reading (-1) is above every limit.
struct AlarmThresholds {
  DWORD CpuTempWarn = 90;
  DWORD CpuTempErr = 100;
  DWORD CpuFanWarn = 2000;
  DWORD CpuFanErr = 100;
  DWORD CPUFanFullSpeedTemp = 0;
  DWORD SystemTempWarn = 90;
  DWORD SystemTempErr = 100;  // a missing value gives 85 on every model
  DWORD SysFanWarn = 1000;
  DWORD SysFanErr = 100;
  DWORD TEMPParam = 60;   // disk warning temperature
  DWORD TEMPParam2 = 70;  // disk error temperature
};

// Replaces each field whose value reads. The nine sensor limits come from the LED configuration
// key, or from the second maker's LED key on models whose ModelInfo has bit 0x40000 (which also
// lowers three missing temperature limits); the disk limits from TEMPCHK of the maker tree.
// Nothing for a null record.
void ReadAlarmThresholds(AlarmThresholds* thresholds);

}  // namespace status_panel

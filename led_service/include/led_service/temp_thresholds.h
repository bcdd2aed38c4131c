#pragma once
// The monitoring pass's six temperature thresholds (degrees Celsius), read anew by every pass from
// the LED configuration key and the maker tree's "TEMPCHK" key.

#include "platform/types.h"

struct TempThresholds {
  platform::DWORD CpuTempWarn = 90;
  platform::DWORD CpuTempErr = 100;
  platform::DWORD SystemTempWarn = 90;
  platform::DWORD SystemTempErr = 100;
  platform::DWORD TEMPParam = 60;   // disk warning
  platform::DWORD TEMPParam2 = 70;  // disk error
};

// Replaces each field whose value reads as anything but 0xFFFFFFFF; a missing value, or a stored
// 0xFFFFFFFF, keeps what the record held.
void ReadTempThresholds(TempThresholds& thresholds);

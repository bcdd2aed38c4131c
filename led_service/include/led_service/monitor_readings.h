#pragma once
// The monitoring pass's readings from outside the disks: the board's temperatures and back-panel
// sensors, and the backup and free-space results that sibling services leave in the registry.

#include "platform/types.h"

struct BoardReadings {
  platform::DWORD CpuTemp = 0xFFFFFFFF;
  platform::DWORD CpuTempStatus = 11500;
  platform::DWORD SystemTemp = 0xFFFFFFFF;
  platform::DWORD SystemTempStatus = 13500;
  platform::DWORD BackPanelTempStatus = 15400;
  platform::DWORD BackPanelFanStatus = 16400;
};

// What the board library gives; without it every field keeps its not-read value.
BoardReadings ReadBoardSensors();

struct SiblingResults {
  platform::DWORD BackupStatus = 31100;
  platform::DWORD DiskCapaStatus = 32100;
};

// BackupStatus under Oskabel (2 is an error) and WarnDrive under "DISKCAPA" (any of bits 0 to 23 is
// a warning) of the current maker tree; missing values count as normal.
SiblingResults ReadSiblingResults();

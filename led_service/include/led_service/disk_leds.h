#pragma once
// The four disk LEDs of the board: their pins, the RAID failure bit of each disk, and writes of
// several LEDs in the fixed pin order.

#include <array>

#include "platform/types.h"

// Level 0 lights a disk LED, level 1 darkens it.
inline constexpr int kLedOn = 0;
inline constexpr int kLedOff = 1;

struct DiskLed {
  int pin;
  platform::DWORD failureBit;  // the disk's bit in SRaidInfoEx and FailedDiskMask
};

// Disks 1 to 4, in the order every pattern writes them.
inline constexpr std::array<DiskLed, 4> kDiskLeds{{{74, 0x20}, {75, 0x200}, {76, 0x2000}, {77, 0x20000}}};

// The four failure bits together.
inline constexpr platform::DWORD kDiskFailureBits = 0x22220;

// Sets every disk LED to `level`, disk 1 first.
void SetAllDiskLeds(int level);

// Sets to `level` the LEDs of the disks whose failure bit is in `mask`, disk 1 first.
void SetFailedDiskLeds(platform::DWORD mask, int level);

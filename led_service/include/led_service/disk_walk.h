#pragma once
// The monitoring pass's disk walk: the disk drives that the WMI query reports, mapped to the
// appliance's disk slots, each slot's SMART values read and written under the LED configuration key.

#include <optional>
#include <string_view>
#include <vector>

#include "foundation/reg_handle.h"
#include "led_service/led_state.h"
#include "platform/types.h"

// The slot of a drive on a model with `diskCount` slots (4 or 5), or nothing for a drive the
// appliance does not watch.
std::optional<platform::DWORD> DiskSlotForRow(int scsiPort, int scsiLogicalUnit, int scsiTargetId,
                                              platform::DWORD diskCount);

// The drive number of a device identifier ("\\.\PHYSICALDRIVE12" gives 12): the whole decimal
// number at its end, 0 when it ends in no digit, nothing when the number does not fit an int.
std::optional<int> DriveNumberFromDeviceId(std::wstring_view deviceId);

// One record per slot, read in this pass; a slot without a drive, or whose SMART data could not be
// read, stays absent (present flag 0).
std::vector<HddSmartInfo> ReadDiskRecords(platform::DWORD diskCount);

// For each slot in order, writes its six SMART values under `config` when the record is present,
// else deletes them. Failed writes and deletes are ignored.
void WriteDiskValues(const foundation::RegHandle& config, const std::vector<HddSmartInfo>& records);

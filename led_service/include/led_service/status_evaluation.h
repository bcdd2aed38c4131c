#pragma once
// The monitoring pass's judgement: temperatures and SMART values against their thresholds, the
// category flags that each status code raises, SystemStatus and the category words of its entry.

#include <string_view>

#include "led_service/led_state.h"
#include "led_service/temp_thresholds.h"
#include "platform/types.h"

// The six category flags of one pass.
struct CategoryFlags {
  bool HardwareWarning = false;
  bool HardwareError = false;
  bool DiskWarning = false;
  bool DiskError = false;
  bool OperationWarning = false;
  bool OperationError = false;

  bool AnyWarning() const { return HardwareWarning || DiskWarning || OperationWarning; }
  bool AnyError() const { return HardwareError || DiskError || OperationError; }
};

// A CPU or system temperature code: only the read code `normalCode` (11100 or 13100) is raised, to
// the warning code at `warn` and then to the error code at `err` (unsigned), so a temperature at or
// above both is an error whichever threshold is lower.
platform::DWORD EvaluateTemperature(platform::DWORD code, platform::DWORD normalCode, platform::DWORD celsius,
                                    platform::DWORD warn, platform::DWORD err);

// Sets a present disk's SMART status (22300 when attribute 5's current value is at or below its
// threshold and all five counts are known) and temperature status; an absent record is left alone.
void EvaluateDisk(HddSmartInfo& record, const TempThresholds& thresholds);

// Raises the category flag that `code` calls for; codes without one leave the flags alone.
void RaiseCategoryFlag(platform::DWORD code, CategoryFlags& flags);

// 300 on any error or while the RAID alarm pattern runs, else 200 on any warning, else 100.
platform::DWORD SystemStatusLevel(const CategoryFlags& flags, bool raidCondition);

// A category's word in the system-status entry. The warning is tested first.
std::wstring_view CategoryWord(bool warning, bool error);

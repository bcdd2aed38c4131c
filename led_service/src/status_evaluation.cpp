/*
 * Turns readings into status codes, and status codes into category flags and a system level.
 * EvaluateTemperature and EvaluateDisk move a normal code to its warning or error code.
 * RaiseCategoryFlag sorts each code into one of six flags. SystemStatusLevel and CategoryWord read
 * those flags back. Nothing here ever clears a flag.
 */
#include "led_service/status_evaluation.h"

#include "led_service/status_codes.h"

using platform::DWORD;
namespace sc = status_code;

namespace {

// Every category's warning and error codes are taken to sit as far from its normal code as the
// general kWarning and kError sit from kNormal.
constexpr DWORD kWarningStep = sc::kWarning - sc::kNormal;
constexpr DWORD kErrorStep = sc::kError - sc::kNormal;

}  // namespace

DWORD EvaluateTemperature(DWORD code, DWORD normalCode, DWORD celsius, DWORD warn, DWORD err) {
  // Only a normal code is re-evaluated; a warning or error code passed in comes back unchanged,
  // whatever the temperature.
  if (code != normalCode) return code;
  if (celsius >= warn) code = normalCode + kWarningStep;
  // Both checks run in order: with warn 50 and err 60, a reading of 55 gives the warning code,
  // while 65 passes both and the second check overwrites the first.
  if (celsius >= err) code = normalCode + kErrorStep;
  return code;
}

void EvaluateDisk(HddSmartInfo& record, const TempThresholds& thresholds) {
  if (!record.Present) return;
  const bool countsKnown = record.ReallocatedCount != sc::kMissing && record.Smart05Current != sc::kMissing &&
                           record.Smart05Threshold != sc::kMissing && record.PendingCount != sc::kMissing &&
                           record.UncorrectableCount != sc::kMissing;
  // The SMART error needs all five counts read; then a current value at or below its threshold
  // (current 10, threshold 10, say) sets it. Nothing here ever sets SmartStatus back to normal.
  if (countsKnown && record.Smart05Current <= record.Smart05Threshold) record.SmartStatus = sc::kSmartError;
  // A disk without a temperature stays normal: unsigned, its -1 would pass every threshold.
  if (record.Temperature == sc::kMissing) return;
  record.TempStatus = EvaluateTemperature(record.TempStatus, sc::kDiskTempNormal, record.Temperature,
                                          thresholds.TEMPParam, thresholds.TEMPParam2);
}

void RaiseCategoryFlag(DWORD code, CategoryFlags& flags) {
  switch (code) {
    case sc::kCpuTempWarning:
    case sc::kSystemTempWarning:
      flags.HardwareWarning = true;
      break;
    case sc::kCpuTempError:
    case sc::kCpuTempHardwareError:
    case sc::kSystemTempError:
    case sc::kSystemTempHardwareError:
    case sc::kBackPanelFanError:
    case sc::kBackPanelTempError:
      flags.HardwareError = true;
      break;
    case sc::kDiskTempWarning:
      flags.DiskWarning = true;
      break;
    case sc::kDiskTempError:
    case sc::kSmartError:
      flags.DiskError = true;
      break;
    case sc::kDiskCapaWarning:
      flags.OperationWarning = true;
      break;
    case sc::kBackupError:
      flags.OperationError = true;
      break;
    default:
      break;
  }
}

DWORD SystemStatusLevel(const CategoryFlags& flags, bool raidCondition) {
  // A RAID condition gives the error level even when no flag is raised.
  if (raidCondition || flags.AnyError()) return sc::kError;
  if (flags.AnyWarning()) return sc::kWarning;
  return sc::kNormal;
}

std::wstring_view CategoryWord(bool warning, bool error) {
  if (warning) return L"警告あり";
  if (error) return L"エラーあり";
  return L"正常";
}

// MonitorStatus: the monitoring pass over the board's sensors, the disks and the sibling services'
// results, with its registry output, event-log entries, system status and system-error alarm.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "led_service/disk_walk.h"
#include "led_service/led_ctrl_svs.h"
#include "led_service/led_state.h"
#include "led_service/monitor_readings.h"
#include "led_service/pattern_threads.h"
#include "led_service/status_codes.h"
#include "led_service/status_evaluation.h"
#include "led_service/status_events.h"
#include "led_service/temp_thresholds.h"
#include "platform/files.h"
#include "platform/time.h"

using foundation::RegHandle;
using platform::DWORD;
namespace sc = status_code;
namespace tree = foundation::MakerTree;

namespace {

constexpr wchar_t kSnoozeType[] = L"LedSnoozeType";
constexpr wchar_t kSnoozeTime[] = L"LedSnoozeTime";

std::int32_t Signed(DWORD value) { return static_cast<std::int32_t>(value); }

// The local hour of the current time, 0 to 23; 0xFFFFFFFF when it cannot be computed.
DWORD LocalHour() {
  const std::time_t now = platform::time::now_time_t();
  std::tm local{};
  if (!::localtime_r(&now, &local)) return sc::kMissing;
  return static_cast<DWORD>(local.tm_hour);
}

// Shared flags change only when their value does, each with one exchange.
void Publish(std::atomic<DWORD>& flag, bool set) {
  const DWORD value = set ? 1 : 0;
  if (flag != value) flag.exchange(value);
}

// Takes the snooze copies; a type-0 snooze ends at the first pass in its hour.
void TakeSnoozeValues(const RegHandle& config) {
  MonitorSnoozeType.exchange(config.GetDWORD(kSnoozeType));
  MonitorSnoozeTime = config.GetDWORD(kSnoozeTime);
  if (MonitorSnoozeType == 0 && LocalHour() == MonitorSnoozeTime) {
    config.SetDWORD(kSnoozeType, kSnoozeOff);
    MonitorSnoozeType.exchange(kSnoozeOff);
  }
}

// One status's step: its category flag, an entry when it changed, and the new previous value
// (also when the entry could not be written, so a change is reported once).
void Transition(DWORD current, DWORD& previous, CategoryFlags& flags, std::initializer_list<EventArg> args = {}) {
  RaiseCategoryFlag(current, flags);
  if (current != previous) ReportStatusEvent(current, args);
  previous = current;
}

// Each slot's temperature status, then its SMART status. Only a present disk is logged, and a
// return to 22100 only after 22300, so a disk that comes back logs its temperature alone.
void DiskTransitions(const std::vector<HddSmartInfo>& disks, CategoryFlags& flags) {
  const std::size_t slots = std::min(disks.size(), PrevDiskInfo.size());
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const HddSmartInfo& now = disks[slot];
    HddSmartInfo& previous = PrevDiskInfo[slot];
    const auto diskNumber = static_cast<std::int32_t>(slot + 1);

    RaiseCategoryFlag(now.TempStatus, flags);
    if (now.Present && now.TempStatus != previous.TempStatus) {
      ReportStatusEvent(now.TempStatus, {diskNumber, Signed(now.Temperature)});
    }
    previous.TempStatus = now.TempStatus;

    RaiseCategoryFlag(now.SmartStatus, flags);
    const bool smartChanged = now.SmartStatus != previous.SmartStatus &&
                              (now.SmartStatus != sc::kSmartNormal || previous.SmartStatus == sc::kSmartError);
    if (now.Present && smartChanged) {
      ReportStatusEvent(now.SmartStatus, {diskNumber, Signed(now.ReallocatedCount), Signed(now.PendingCount),
                                          Signed(now.UncorrectableCount)});
    }
    previous.SmartStatus = now.SmartStatus;
  }
}

}  // namespace

void CLedCtrlSvs::MonitorStatus() {
  // Without the first maker's product folder nothing is read, written or logged.
  if (!platform::files::is_directory(tree::ProductFolder.orvika.View())) return;

  BoardReadings board = ReadBoardSensors();
  RegHandle config(tree::LcdConfigKey.View());
  config.SetDWORD(L"CpuTemp", board.CpuTemp);
  config.SetDWORD(L"SystemTemp", board.SystemTemp);
  config.SetDWORD(L"SystemTempBpStatus", board.BackPanelTempStatus);
  config.SetDWORD(L"SystemFanBpStatus", board.BackPanelFanStatus);

  std::vector<HddSmartInfo> disks;
  if (DiskCount != 0) {
    disks = ReadDiskRecords(DiskCount);
    WriteDiskValues(config, disks);
  }

  TempThresholds thresholds;
  ReadTempThresholds(thresholds);
  board.CpuTempStatus = EvaluateTemperature(board.CpuTempStatus, sc::kCpuTempNormal, board.CpuTemp,
                                            thresholds.CpuTempWarn, thresholds.CpuTempErr);
  board.SystemTempStatus = EvaluateTemperature(board.SystemTempStatus, sc::kSystemTempNormal, board.SystemTemp,
                                               thresholds.SystemTempWarn, thresholds.SystemTempErr);
  for (HddSmartInfo& disk : disks) EvaluateDisk(disk, thresholds);

  const SiblingResults siblings = ReadSiblingResults();

  config.SetSubKey(tree::LcdConfigKey.View());
  TakeSnoozeValues(config);

  CategoryFlags flags;
  Transition(board.CpuTempStatus, PrevCpuTempStatus, flags, {Signed(board.CpuTemp)});
  Transition(board.SystemTempStatus, PrevSystemTempStatus, flags, {Signed(board.SystemTemp)});
  Transition(board.BackPanelFanStatus, PrevSystemFanBpStatus, flags);
  Transition(board.BackPanelTempStatus, PrevSystemTempBpStatus, flags);
  Publish(BackPanelFault,
          board.BackPanelFanStatus == sc::kBackPanelFanError || board.BackPanelTempStatus == sc::kBackPanelTempError);
  DiskTransitions(disks, flags);
  disks.clear();
  Transition(siblings.BackupStatus, PrevBackupStatus, flags);
  Transition(siblings.DiskCapaStatus, PrevDiskCapaStatus, flags);

  Publish(SystemErrorPresent, flags.AnyError());
  // The RAID alarm pattern makes the system an error without raising a category.
  const bool raidCondition = RaidBeepRunning == 1 || AllLedBlinkRunning == 1;
  const DWORD systemStatus = SystemStatusLevel(flags, raidCondition);

  config.SetDWORD(L"SystemStatus", systemStatus);
  config.SetDWORD(L"CpuTempStatus", board.CpuTempStatus);
  config.SetDWORD(L"SystemTempStatus", board.SystemTempStatus);
  config.SetDWORD(L"BackupStatus", siblings.BackupStatus);
  config.SetDWORD(L"DiskCapaStatus", siblings.DiskCapaStatus);

  if (systemStatus != PrevSystemStatus) {
    ReportStatusEvent(systemStatus, {CategoryWord(flags.HardwareWarning, flags.HardwareError),
                                     CategoryWord(flags.OperationWarning, flags.OperationError),
                                     CategoryWord(flags.DiskWarning, flags.DiskError)});
  }
  PrevSystemStatus = systemStatus;

  if (raidCondition || flags.AnyError()) {
    if (SysErrBeepRunning == 0) StartPatternThread(SysErrBeepRunning, SysErrBeepHandle, SysErrBeepThread);
    return;
  }
  if (SysErrBeepRunning == 1) StopPatternThread(SysErrBeepRunning, SysErrBeepHandle);
  // Everything normal: a snooze of any type ends.
  if (!flags.AnyWarning() && config.GetDWORD(kSnoozeType) != kSnoozeOff) config.SetDWORD(kSnoozeType, kSnoozeOff);
}

// UpdateRaidLed: the RAID state left by the RAID check service, turned into the disk LEDs, the RAID
// alarm and the silence-button watch.
#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "led_service/disk_leds.h"
#include "led_service/led_ctrl_svs.h"
#include "led_service/led_state.h"
#include "led_service/pattern_threads.h"
#include "led_service/qm7_led_ctrl.h"

using platform::DWORD;

namespace {

constexpr DWORD kValueMissing = 0xFFFFFFFF;

constexpr DWORD kRaidError = 0x2;
constexpr DWORD kRebuild = 0x4;
constexpr DWORD kArrayError = 0x8;

constexpr DWORD kLedBoardModel = 0x200000;

// RaidStatus values that light every disk LED in the error state.
bool LightsAllLeds(DWORD raidStatus) { return raidStatus == 2 || raidStatus == 4 || raidStatus == 8 || raidStatus == 16; }

void StopIfRunning(std::atomic<DWORD>& runFlag, std::unique_ptr<platform::Thread>& handle) {
  if (runFlag == 1) StopPatternThread(runFlag, handle);
}

// This service keeps its snooze only in the ORVIKA tree's LED configuration key, whatever the
// maker tree; a missing value reads as not snoozed.
void TakeRaidSnoozeType() {
  RaidSnoozeType.exchange(foundation::RegHandle::ReadDWORD(
      foundation::HKEY_LOCAL_MACHINE, foundation::MakerTree::LcdConfigKey.View(), L"", L"LedSnoozeType"));
}

}  // namespace

void CLedCtrlSvs::UpdateRaidLed() {
  const foundation::RegHandle wendrick(foundation::MakerTree::WendrickKey.Current());

  // A missing key and the normal state alike: alarm and watch stopped, the LEDs dark.
  auto stopAllAndDarken = [this] {
    StopIfRunning(RaidBeepRunning, RaidBeepHandle);
    StopIfRunning(SnoozeButtonRunning, SnoozeButtonHandle);
    StopIfRunning(FailedDiskBlinkRunning, FailedDiskBlinkHandle);
    StopIfRunning(AllLedBlinkRunning, AllLedBlinkHandle);
    StopIfRunning(RebuildChaseRunning, RebuildChaseHandle);
    SnoozePressed.exchange(0);
    SetAllDiskLeds(kLedOff);
  };
  // The copy is taken before the start, so a RAID alarm that starts while snoozed (after a
  // restart of the service, say) makes its first check on this pass's copy and stays silent.
  auto startAlarmAndWatch = [this] {
    TakeRaidSnoozeType();
    StartPatternThread(RaidBeepRunning, RaidBeepHandle, RaidBeepThread);
    StartPatternThread(SnoozeButtonRunning, SnoozeButtonHandle, SnoozeButtonThread);
  };

  if (!wendrick.KeyExists()) {
    stopAllAndDarken();
    return;
  }
  const DWORD raidInfo = wendrick.GetDWORD(L"SRaidInfoEx");
  if (raidInfo == kValueMissing) return;  // keep whatever runs and shows

  if (raidInfo & kRaidError) {
    StopIfRunning(AllLedBlinkRunning, AllLedBlinkHandle);
    StopIfRunning(RebuildChaseRunning, RebuildChaseHandle);
    startAlarmAndWatch();

    const DWORD modelInfo = foundation::RegHandle::ReadDWORD(
        foundation::HKEY_LOCAL_MACHINE, foundation::MakerTree::ProductKey.Current(), L"", L"ModelInfo");
    if (modelInfo == kValueMissing || !(modelInfo & kLedBoardModel)) return;

    if (SnoozePressed == 1) {
      // A running blink takes the new mask at its next cycle.
      FailedDiskMask.exchange(raidInfo & kDiskFailureBits);
      StartPatternThread(FailedDiskBlinkRunning, FailedDiskBlinkHandle, FailedDiskBlinkThread);
      return;
    }
    // RaidStatus is kept only in the ORVIKA tree.
    const DWORD raidStatus = foundation::RegHandle::ReadDWORD(
        foundation::HKEY_LOCAL_MACHINE, foundation::MakerTree::WendrickKey.orvika.View(), L"", L"RaidStatus");
    if (LightsAllLeds(raidStatus)) {
      SetAllDiskLeds(kLedOn);
    } else {
      for (const DiskLed& led : kDiskLeds) PinWrite(led.pin, (raidInfo & led.failureBit) ? kLedOn : kLedOff);
    }
    return;
  }

  if (raidInfo & kRebuild) {
    StopIfRunning(RaidBeepRunning, RaidBeepHandle);
    StopIfRunning(SnoozeButtonRunning, SnoozeButtonHandle);
    StopIfRunning(FailedDiskBlinkRunning, FailedDiskBlinkHandle);
    StopIfRunning(AllLedBlinkRunning, AllLedBlinkHandle);
    SnoozePressed.exchange(0);
    StartPatternThread(RebuildChaseRunning, RebuildChaseHandle, RebuildChaseThread);
    return;
  }

  if (raidInfo & kArrayError) {
    StopIfRunning(FailedDiskBlinkRunning, FailedDiskBlinkHandle);
    StopIfRunning(RebuildChaseRunning, RebuildChaseHandle);
    startAlarmAndWatch();
    StartPatternThread(AllLedBlinkRunning, AllLedBlinkHandle, AllLedBlinkThread);
    return;
  }

  stopAllAndDarken();
}

#include "led_service/pattern_threads.h"

#include <mutex>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "led_service/disk_leds.h"
#include "led_service/led_state.h"
#include "led_service/nas_beep.h"
#include "led_service/qm7_led_ctrl.h"
#include "platform/time.h"

using platform::DWORD;

namespace {

// An alarm repeats after this many one-second sleeps while it is not snoozed.
constexpr DWORD kAlarmRepeatSleeps = 300;
constexpr DWORD kAlarmSleepMs = 1000;

constexpr int kButtonPin = 71;
constexpr DWORD kButtonPollMs = 100;
// Consecutive pressed reads after the first that accept a hold: about 5 s.
constexpr int kAcceptedHold = 50;
constexpr DWORD kAckToneMs = 50;
constexpr DWORD kAckToneHz = 1975;
constexpr DWORD kAckGapMs = 50;

constexpr DWORD kLedStepMs = 500;

bool Snoozed(DWORD copy) { return copy == 0 || copy == 1; }

// The loop both alarm threads share: a first sound when not snoozed at all, then one after every
// kAlarmRepeatSleeps + 1 sleeps for as long as the copy is neither 0 nor 1. A snooze of any
// length starts the count afresh.
template <class Sound>
void AlarmLoop(const std::atomic<DWORD>& snoozeCopy, const std::atomic<DWORD>& runFlag, Sound sound) {
  if (snoozeCopy == kSnoozeOff) sound();
  DWORD count = 0;
  for (;;) {
    if (Snoozed(snoozeCopy)) {
      count = 0;
      platform::time::sleep_ms(kAlarmSleepMs);
    } else if (count > kAlarmRepeatSleeps) {
      sound();
      count = 0;
    } else {
      platform::time::sleep_ms(kAlarmSleepMs);
      ++count;
    }
    if (runFlag == 0) return;
  }
}

// A read that cannot be made (no board library) counts as not pressed.
bool ButtonPressed() {
  platform::BYTE level = 1;
  return PinRead(kButtonPin, &level) == 1 && level == 0;
}

// Two short tones under SoundLock, then the snooze for the passes to copy. The service sends
// itself no parameter change: the next pass picks the value up.
void AcceptHold() {
  SnoozePressed.exchange(1);
  {
    NASBeep beep;
    std::lock_guard lock(NASBeep::SoundLock);
    beep.PlayTone(kAckToneMs, kAckToneHz);
    platform::time::sleep_ms(kAckGapMs);
    beep.PlayTone(kAckToneMs, kAckToneHz);
  }
  foundation::RegHandle::WriteDWORD(foundation::HKEY_LOCAL_MACHINE, foundation::MakerTree::LcdConfigKey.View(), L"",
                                    L"LedSnoozeType", 1);
}

}  // namespace

void RaidBeepThread() {
  NASBeep beep;
  AlarmLoop(RaidSnoozeType, RaidBeepRunning, [&beep] { beep.PlayRaidError(); });
}

// Silent while the RAID alarm runs (it sounds for the array states) and while a back-panel sensor
// reports the fault.
void SysErrBeepThread() {
  NASBeep beep;
  AlarmLoop(MonitorSnoozeType, SysErrBeepRunning, [&beep] {
    if (RaidBeepRunning != 1 && SystemErrorPresent != 0 && BackPanelFault == 0) beep.PlaySysError();
  });
}

// The run flag is not looked at during a hold, so a stop waits for the hold to end. After an
// accepted hold the thread ends with its flag still 1: no pass starts it again until one has
// stopped it.
void SnoozeButtonThread() {
  for (;;) {
    platform::time::sleep_ms(kButtonPollMs);
    if (ButtonPressed()) {
      for (int hold = 0; ButtonPressed();) {
        if (++hold == kAcceptedHold) {
          AcceptHold();
          return;
        }
        platform::time::sleep_ms(kButtonPollMs);
      }
    }
    if (SnoozeButtonRunning == 0) return;
  }
}

// The failed disks blink, 500 ms off and 500 ms on; a new mask is taken at the start of a cycle.
void FailedDiskBlinkThread() {
  SetAllDiskLeds(kLedOff);
  for (;;) {
    const DWORD mask = FailedDiskMask;
    platform::time::sleep_ms(kLedStepMs);
    SetFailedDiskLeds(mask, kLedOn);
    platform::time::sleep_ms(kLedStepMs);
    SetFailedDiskLeds(mask, kLedOff);
    if (FailedDiskBlinkRunning == 0) return;
  }
}

void AllLedBlinkThread() {
  SetAllDiskLeds(kLedOff);
  for (;;) {
    platform::time::sleep_ms(kLedStepMs);
    SetAllDiskLeds(kLedOn);
    platform::time::sleep_ms(kLedStepMs);
    SetAllDiskLeds(kLedOff);
    if (AllLedBlinkRunning == 0) return;
  }
}

// One LED lit at a time, moving from disk 1 to disk 4; a stop after a cycle leaves disk 4 lit.
void RebuildChaseThread() {
  SetAllDiskLeds(kLedOff);
  for (;;) {
    for (std::size_t i = 0; i < kDiskLeds.size(); ++i) {
      platform::time::sleep_ms(kLedStepMs);
      PinWrite(kDiskLeds[(i + kDiskLeds.size() - 1) % kDiskLeds.size()].pin, kLedOff);
      PinWrite(kDiskLeds[i].pin, kLedOn);
    }
    if (RebuildChaseRunning == 0) return;
  }
}

void StartPatternThread(std::atomic<DWORD>& runFlag, std::unique_ptr<platform::Thread>& handle, void (*body)()) {
  if (runFlag != 0) return;
  runFlag.exchange(1);
  handle = platform::Thread::start([body] {
    body();
    return DWORD{0};
  });
}

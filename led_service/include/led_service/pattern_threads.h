#pragma once
// The LED control service's pattern threads: the RAID and system-error alarms, the silence-button
// watch and the three LED patterns. Each runs while its run flag in led_state.h is 1.

#include <atomic>
#include <memory>

#include "platform/sync.h"
#include "platform/types.h"

void RaidBeepThread();
void SysErrBeepThread();
void SnoozeButtonThread();
void FailedDiskBlinkThread();
void AllLedBlinkThread();
void RebuildChaseThread();

// Starts `body` only while `runFlag` is 0: sets the flag to 1 with an exchange, then starts the
// thread. A thread that cannot start leaves the flag at 1 and `handle` empty.
void StartPatternThread(std::atomic<platform::DWORD>& runFlag, std::unique_ptr<platform::Thread>& handle,
                        void (*body)());

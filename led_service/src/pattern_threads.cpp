#include "led_service/pattern_threads.h"

void RaidBeepThread() {}
void SysErrBeepThread() {}
void SnoozeButtonThread() {}
void FailedDiskBlinkThread() {}
void AllLedBlinkThread() {}
void RebuildChaseThread() {}

void StartPatternThread(std::atomic<platform::DWORD>& runFlag, std::unique_ptr<platform::Thread>& handle,
                        void (*body)()) {
  if (runFlag != 0) return;
  runFlag.exchange(1);
  handle = platform::Thread::start([body] {
    body();
    return platform::DWORD{0};
  });
}

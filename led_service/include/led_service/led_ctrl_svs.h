#pragma once
// CLedCtrlSvs, the LED control service "ZedUvuZava": its five events, its control hooks and Run,
// the main loop that binds the board, makes the RAID LED and monitoring passes and sounds the call alarm.

#include <atomic>
#include <functional>
#include <memory>

#include "foundation/svs_base.h"
#include "platform/sync.h"
#include "platform/types.h"

class CLedCtrlSvs : public foundation::SvsBase {
 public:
  // Builds the service and gives the process-wide state (led_state.h) its initial values, the disk
  // slots from ModelInfo of the current maker tree's product key. Sets ServiceInstance.
  CLedCtrlSvs();

  void Init() override;
  void Cleanup() override;
  void OnShutdown() override;
  void OnParamChange() override;
  void OnPowerEvent(platform::DWORD eventType) override;
  void Run() override;
  void Stop() override;

  // The two passes of every wake, run to completion on the service main thread, RAID LED pass first.
  void UpdateRaidLed();
  void MonitorStatus();

  // What Run is about to do. Only tests set LoopObserver (before the service starts, cleared after
  // it has stopped); it is told on the service main thread and must not change the service.
  enum class LoopStep { RaidLedPass, MonitorPass, NasCallAlarm, SuspendPark };
  static inline std::function<void(LoopStep)> LoopObserver;

  // The pattern threads, started by the passes; each has its run flag in led_state.h.
  std::unique_ptr<platform::Thread> RaidBeepHandle;
  std::unique_ptr<platform::Thread> SysErrBeepHandle;
  std::unique_ptr<platform::Thread> SnoozeButtonHandle;
  std::unique_ptr<platform::Thread> FailedDiskBlinkHandle;
  std::unique_ptr<platform::Thread> AllLedBlinkHandle;
  std::unique_ptr<platform::Thread> RebuildChaseHandle;
  // Manual-reset events, made by Init and closed by Cleanup. NasCallEvent is named "NasCallEvent",
  // so any process can open and set it.
  std::unique_ptr<platform::Event> RunExitEvent;
  std::unique_ptr<platform::Event> StopEvent;
  std::unique_ptr<platform::Event> ParamChangeEvent;
  std::unique_ptr<platform::Event> NasCallEvent;
  std::unique_ptr<platform::Event> SuspendEvent;

 private:
  // Waits for the events and serves them until StopEvent is set.
  void ServeUntilStopped();
  void RunPasses();
  void PlayNasCallAlarm();
  void ParkWhileSuspended();
  // The shutdown's stops, in its fixed order.
  void StopPatternThreads();
};

// Stops a pattern thread whose run flag is 1: clears the flag with an exchange, waits for the thread
// without a time limit, then closes its handle and nulls the field.
void StopPatternThread(std::atomic<platform::DWORD>& runFlag, std::unique_ptr<platform::Thread>& handle);

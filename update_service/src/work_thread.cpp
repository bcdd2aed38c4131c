#include "update_service/work_thread.h"

#include "update_service/update_check.h"
#include "web_ui_config.h"

using platform::DWORD;

namespace {

constexpr DWORD kWakeIntervalMs = 60000;
// How long a restart or the destructor waits for a thread still running.
constexpr DWORD kThreadEndWaitMs = 60000;

}  // namespace

CWorkThread::CWorkThread() : StopEvent(platform::Event::create(false, false)) {}

CWorkThread::~CWorkThread() {
  EndThread(kThreadEndWaitMs);
  StopEvent.reset();
}

bool CWorkThread::Start() {
  EndThread(kThreadEndWaitMs);
  if (StopEvent) StopEvent->reset();
  ThreadHandle = platform::Thread::start([event = StopEvent] { return WorkThreadProc(event); });
  return ThreadHandle != nullptr;
}

void CWorkThread::EndThread(DWORD timeoutMs) {
  if (StopEvent) StopEvent->set();
  if (!ThreadHandle) return;
  ThreadHandle->join(timeoutMs);
  ThreadHandle.reset();
}

DWORD WorkThreadProc(std::shared_ptr<platform::Event> stopEvent) {
  if (!stopEvent) return 0;
  const auto config = WebUIConfigHandle();
  // Without a stored moment the first check searches, whatever the date of the last one.
  config.DeleteValue(kLastUpdateCheckValue);
  // The event set, or a failed wait, ends the worker.
  while (stopEvent->wait(kWakeIntervalMs) == platform::kWaitTimeout) CheckForUpdates();
  return 0;
}

#pragma once
// CWorkThread, the update check service's one worker: a thread that wakes every 60000 ms and hands
// over to the daily update search, until its stop event is set.

#include <memory>

#include "platform/sync.h"
#include "platform/types.h"

class CWorkThread {
 public:
  // No thread yet; a new auto-reset stop event, clear (none when it cannot be made).
  CWorkThread();
  // Sets the stop event, gives a running thread up to 60000 ms, then lets go of both.
  virtual ~CWorkThread();
  CWorkThread(const CWorkThread&) = delete;
  CWorkThread& operator=(const CWorkThread&) = delete;

  // Ends a previous thread first, clears the stop event and starts a new thread on WorkThreadProc;
  // true when it started.
  bool Start();
  // Sets the stop event; when a thread exists, waits up to `timeoutMs` for it and lets go of it (a
  // thread still inside a search finishes on its own).
  void EndThread(platform::DWORD timeoutMs);

  std::unique_ptr<platform::Thread> ThreadHandle;
  // Shared with the thread, which may outlive this object when a search holds it past the wait.
  std::shared_ptr<platform::Event> StopEvent;
};

// The worker's body: removes LastUpdateCheck (so the first call searches), then calls
// CheckForUpdates at every 60000 ms time-out of its wait on `stopEvent`. Returns 0 at once
// without an event.
platform::DWORD WorkThreadProc(std::shared_ptr<platform::Event> stopEvent);

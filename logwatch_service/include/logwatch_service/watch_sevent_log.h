#pragma once
// CWatchSEventLog: the watch thread over the Application log. It skips to the newest entry at its
// start, then makes a pass over the new entries at once and every 60000 ms until stopped.

#include <functional>
#include <memory>

#include "platform/eventlog.h"
#include "platform/sync.h"
#include "platform/types.h"

class CWatchSEventLog {
 public:
  // Creates the stop event (auto-reset); no thread runs yet.
  CWatchSEventLog();
  // Stops the thread, then closes the stop event.
  virtual ~CWatchSEventLog();
  CWatchSEventLog(const CWatchSEventLog&) = delete;
  CWatchSEventLog& operator=(const CWatchSEventLog&) = delete;

  // Ends a thread that may still run, then starts a new one; true when it started.
  bool Start();
  // Sets the stop event; when a thread runs, waits up to 60000 ms for it and lets it go.
  void Stop();

  // What the watch thread is doing. Only tests set WatchObserver (before Start, cleared after the
  // thread ended); it is told on the watch thread.
  enum class WatchStep { LogOpened, SkipDone, PassDone, LogClosed, ThreadEnded };
  static inline std::function<void(WatchStep)> WatchObserver;

 private:
  std::unique_ptr<platform::Thread> thread_;
  // Shared with the thread, which may outlive a Stop that gave up waiting for it.
  std::shared_ptr<platform::Event> stop_event_;
};

// The watch thread's body; returns 0. Without a stop event it returns at once.
platform::DWORD WatchThreadProc(std::shared_ptr<platform::Event> stopEvent);

// Moves the handle's read position past the newest entry; 1 when it read one, else 0.
int SkipToLatestRecord(platform::eventlog::LogReader* log);

// One pass over the entries after the read position, mailing each watched one; 1 when it reached
// the end of the log, 0 when a read or an allocation failed (and at once without a handle).
int CheckNewRecords(platform::eventlog::LogReader* log);

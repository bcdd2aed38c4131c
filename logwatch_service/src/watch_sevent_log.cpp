/*
 * Watches the application event log on a background thread: it opens the log, takes one backwards
 * read, then runs a pass each minute until the stop event is set. The object and its thread each
 * hold the stop event through a shared_ptr, so a thread still running after Stop's one-minute join
 * wait keeps a valid event.
 */
#include "logwatch_service/watch_sevent_log.h"

#include <utility>
#include <vector>

#include "record_read.h"

namespace {

namespace ev = platform::eventlog;

constexpr platform::DWORD kPassInterval = 60000;
constexpr platform::DWORD kThreadStopWait = 60000;

void Tell(CWatchSEventLog::WatchStep step) {
  if (CWatchSEventLog::WatchObserver) CWatchSEventLog::WatchObserver(step);
}

}  // namespace

CWatchSEventLog::CWatchSEventLog() : stop_event_(platform::Event::create(false, false)) {}

CWatchSEventLog::~CWatchSEventLog() {
  Stop();
  stop_event_.reset();
}

bool CWatchSEventLog::Start() {
  // Stop ends any earlier thread; the reset then clears its signal, else the new thread would quit
  // after one pass.
  Stop();
  if (stop_event_) stop_event_->reset();
  thread_ = platform::Thread::start([stopEvent = stop_event_] { return WatchThreadProc(stopEvent); });
  return thread_ != nullptr;
}

void CWatchSEventLog::Stop() {
  if (stop_event_) stop_event_->set();
  if (!thread_) return;
  // A thread still in its pass after this wait finishes on its own; it holds its stop event.
  thread_->join(kThreadStopWait);
  thread_.reset();
}

platform::DWORD WatchThreadProc(std::shared_ptr<platform::Event> stopEvent) {
  // Its destructor reports ThreadEnded on every return, early ones included.
  struct EndNotice {
    ~EndNotice() { Tell(CWatchSEventLog::WatchStep::ThreadEnded); }
  } endNotice;
  if (!stopEvent) return 0;
  std::unique_ptr<ev::LogReader> log = ev::LogReader::open(ev::kApplicationLog);
  if (!log) return 0;  // the service goes on running without watching
  Tell(CWatchSEventLog::WatchStep::LogOpened);

  SkipToLatestRecord(log.get());
  Tell(CWatchSEventLog::WatchStep::SkipDone);
  do {
    CheckNewRecords(log.get());
    Tell(CWatchSEventLog::WatchStep::PassDone);
  } while (stopEvent->wait(kPassInterval) == platform::kWaitTimeout);

  log.reset();
  Tell(CWatchSEventLog::WatchStep::LogClosed);
  return 0;
}

int SkipToLatestRecord(ev::LogReader* log) {
  if (!log) return 0;
  std::vector<platform::BYTE> record;
  return logwatch::ReadNextRecord(*log, ev::kBackwardsRead, record) == logwatch::RecordRead::Entry ? 1 : 0;
}

/*
 * Runs the watch as a service. Init makes the two events, and Run reports running, starts a
 * CWatchSEventLog and blocks on StopEvent. Stop goes through the base's StopAndWaitForRunExit with
 * StopEvent and RunExitEvent. Cleanup releases both events after the base's own cleanup.
 */
#include "logwatch_service/cs_event_log_check_svs.h"

#include "logwatch_service/watch_sevent_log.h"
#include "platform/errors.h"

namespace {

// A manual-reset event, initially clear; a failure ends the service with `what` in its error entry.
std::unique_ptr<platform::Event> CreateEventOrReport(CSEventLogCheckSvs& service, std::string_view what) {
  // Manual-reset, so once set the event stays set for every waiter.
  auto event = platform::Event::create(true, false);
  if (!event) service.ReportError(what, platform::last_error());
  return event;
}

}  // namespace

CSEventLogCheckSvs::CSEventLogCheckSvs(std::string_view serviceName, std::string_view displayName,
                                       platform::DWORD serviceType)
    : foundation::SvsBaseA(serviceName, displayName, serviceType, foundation::SvsForm::Older) {
  ServiceInstance = this;
}

void CSEventLogCheckSvs::Init() {
  RunExitEvent = CreateEventOrReport(*this, "CreateEvent Error for RunExitEvent");
  StopEvent = CreateEventOrReport(*this, "CreateEvent Error for StopEvent");
}

void CSEventLogCheckSvs::Cleanup() {
  foundation::SvsBaseA::Cleanup();
  RunExitEvent.reset();
  StopEvent.reset();
}

void CSEventLogCheckSvs::Run() {
  // Stop is the only control accepted.
  SetStatus(foundation::SERVICE_RUNNING, 0, 0, foundation::SERVICE_ACCEPT_STOP);
  {
    CWatchSEventLog watcher;
    watcher.Start();
    StopEvent->wait(platform::kInfinite);
    // RunExitEvent is set only after the watcher has stopped or given up waiting, so whatever
    // waits on it finds the watch thread ended or let go. The watcher's destructor then runs at
    // the end of the block.
    watcher.Stop();
    RunExitEvent->set();
  }
}

void CSEventLogCheckSvs::Stop() { StopAndWaitForRunExit(*StopEvent, *RunExitEvent); }

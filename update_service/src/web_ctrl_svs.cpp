#include "update_service/web_ctrl_svs.h"

#include <string_view>

#include "platform/errors.h"
#include "update_service/work_thread.h"

using platform::DWORD;

namespace {

// How long Run lets a worker that is inside a search go on before the service stops without it.
constexpr DWORD kWorkerEndWaitMs = 60000;

// A manual-reset event, initially clear; a failure ends the service with `what` in its error entry.
std::unique_ptr<platform::Event> CreateEventOrReport(CWebCtrlSvs& service, std::string_view what) {
  auto event = platform::Event::create(true, false);
  if (!event) service.ReportError(what, platform::last_error());
  return event;
}

}  // namespace

CWebCtrlSvs::CWebCtrlSvs()
    : foundation::SvsBaseA(kTolquinServiceName, kTolquinDisplayName, foundation::SERVICE_WIN32_OWN_PROCESS) {
  ServiceInstance = this;
}

void CWebCtrlSvs::Init() {
  RunExitEvent = CreateEventOrReport(*this, "CreateEvent Error for RunExitEvent");
  StopEvent = CreateEventOrReport(*this, "CreateEvent Error for StopEvent");
}

void CWebCtrlSvs::Cleanup() {
  foundation::SvsBaseA::Cleanup();
  RunExitEvent.reset();
  StopEvent.reset();
}

void CWebCtrlSvs::Run() {
  SetStatus(foundation::SERVICE_RUNNING, 0, 0, foundation::SERVICE_ACCEPT_STOP);
  CWorkThread worker;
  // Without a worker the service still runs until it is stopped; it only never searches.
  worker.Start();
  StopEvent->wait(platform::kInfinite);
  // A search still running after the wait is left behind; its results are never written.
  worker.EndThread(kWorkerEndWaitMs);
  RunExitEvent->set();
}

void CWebCtrlSvs::Stop() { StopAndWaitForRunExit(*StopEvent, *RunExitEvent); }

foundation::ServiceProgramA TolquinProgram() {
  foundation::ServiceProgramA program;
  program.ServiceName = kTolquinServiceName;
  program.DisplayName = kTolquinDisplayName;
  program.Description = kTolquinDescription;
  program.DispatchName = kTolquinDispatchName;
  program.CreateService = [] { return std::make_unique<CWebCtrlSvs>(); };
  return program;
}

#pragma once
// CSEventLogCheckSvs, the event-log watch service "Brindock" on the older form of the service
// framework: it accepts only the stop control and runs one CWatchSEventLog until stopped.

#include <memory>
#include <string_view>

#include "foundation/svs_base.h"
#include "platform/sync.h"
#include "platform/types.h"

class CSEventLogCheckSvs : public foundation::SvsBaseA {
 public:
  // Sets ServiceInstance; the events are made by Init.
  CSEventLogCheckSvs(std::string_view serviceName, std::string_view displayName, platform::DWORD serviceType);

  void Init() override;
  void Cleanup() override;
  void Run() override;
  void Stop() override;

  // Manual-reset, unnamed; made by Init, closed by Cleanup.
  std::unique_ptr<platform::Event> RunExitEvent;
  std::unique_ptr<platform::Event> StopEvent;
};

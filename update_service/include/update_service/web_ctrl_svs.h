#pragma once
// CWebCtrlSvs, the update check service "Tolquin": its two events, Run with the one update worker,
// and the program's names and description (cp932, like every text of this service).

#include <memory>

#include "foundation/svs_base.h"
#include "foundation/svs_program.h"
#include "platform/sync.h"

inline constexpr char kTolquinServiceName[] = "Tolquin";
inline constexpr char kTolquinDisplayName[] = "Vorlane WebUI Control Service";
// "Vorlane WebUI Control Serivceに応答します。" in cp932, the program's string 1.
inline constexpr char kTolquinDescription[] =
    "Vorlane WebUI Control Serivce\x82\xC9\x89\x9E\x93\x9A\x82\xB5\x82\xDC\x82\xB7\x81\x42";
inline constexpr char kTolquinDispatchName[] = "WebCtrlSvs";

class CWebCtrlSvs : public foundation::SvsBaseA {
 public:
  // Sets ServiceInstance.
  CWebCtrlSvs();

  void Init() override;
  void Cleanup() override;
  // Reports RUNNING (stop only), runs the worker until StopEvent, then gives it up to 60000 ms.
  void Run() override;
  void Stop() override;

  // Manual-reset, unnamed; made by Init, closed by Cleanup.
  std::unique_ptr<platform::Event> RunExitEvent;
  std::unique_ptr<platform::Event> StopEvent;
};

// What Tolquin's main runs: "-install" and "-remove" with the names above, else the service.
foundation::ServiceProgramA TolquinProgram();

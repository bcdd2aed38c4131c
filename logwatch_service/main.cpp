// Brindock: the event-log watch service "Brindock"; "-install" and "-remove" register it with the
// service manager, and without them the program runs as the service.

#include <memory>

#include "foundation/svs_program.h"
#include "logwatch_service/cs_event_log_check_svs.h"
#include "logwatch_service/string_table.h"
#include "platform/app.h"

namespace {
constexpr char kServiceName[] = "Brindock";
constexpr char kDisplayName[] = "Vorlane Dorralin Log Check Service";
}  // namespace

int main(int argc, char** argv) {
  // A 32-bit program: its registry view is the 32-bit one.
  platform::app::init(argc, argv, platform::app::Bitness::k32);

  foundation::ServiceProgramA program;
  program.ServiceName = kServiceName;
  program.DisplayName = kDisplayName;
  program.Description = logwatch::LoadStringA(logwatch::IDS_SERVICE_DESCRIPTION).value_or("");
  program.DispatchName = "SEventLogCheckSvs";
  program.CreateService = [] {
    return std::make_unique<CSEventLogCheckSvs>(kServiceName, kDisplayName, foundation::SERVICE_WIN32_OWN_PROCESS);
  };
  return foundation::RunServiceProgram(program);
}

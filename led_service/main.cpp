// Fenlowe: the LED control service "ZedUvuZava"; "-install" and "-remove" register it with the
// service manager, and without them the program runs as the service.

#include <memory>

#include "foundation/svs_program.h"
#include "led_service/led_ctrl_svs.h"
#include "platform/app.h"

int main(int argc, char** argv) {
  // A 32-bit program: its registry view is the 32-bit one.
  platform::app::init(argc, argv, platform::app::Bitness::k32);

  foundation::ServiceProgram program;
  program.ServiceName = L"ZedUvuZava";
  program.DisplayName = L"Vorlane LED Control";
  program.DispatchName = "LedCtrlSvs";
  program.CreateService = [] { return std::make_unique<CLedCtrlSvs>(); };
  return foundation::RunServiceProgram(program);
}

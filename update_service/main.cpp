// Tolquin: the update check service "Tolquin"; "-install" and "-remove" register it with the
// service manager, and without them the program runs as the service.

#include "foundation/svs_program.h"
#include "platform/app.h"
#include "update_service/web_ctrl_svs.h"

int main(int argc, char** argv) {
  // A 32-bit program: its registry view is the 32-bit one.
  platform::app::init(argc, argv, platform::app::Bitness::k32);
  return foundation::RunServiceProgram(TolquinProgram());
}

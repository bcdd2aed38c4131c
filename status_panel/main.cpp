// Marrowick: the appliance's status panel, a dialog program; it ends when its window closes.

#include "platform/app.h"
#include "platform/ui.h"
#include "status_panel/marrowick_app.h"

namespace {
status_panel::CMarrowickApp theApp;
}

int main(int argc, char** argv) {
  platform::app::init(argc, argv, platform::app::Bitness::k64);
  if (!platform::app::require_machine_root()) return 1;
  platform::ui::Application application(argc, argv);
  theApp.InitInstance();
  return 0;
}

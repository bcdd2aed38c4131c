// Marrowick: the appliance's status panel, a dialog program; it ends when its window closes.
//
// MARROWICK_SCREENSHOT=FILE.png (for the demo and machines without a display): once the panel has
// shown its first status, its window is saved as a PNG there and the panel closes; the exit code
// is 1 when no window came up or the file could not be written.

#include <QTimer>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "platform/app.h"
#include "platform/ui.h"
#include "status_panel/marrowick_app.h"

namespace {
status_panel::CMarrowickApp theApp;

// Real time the panel runs before the picture, so it has shown its first refresh.
constexpr int kScreenshotDelayMs = 1500;
}  // namespace

int main(int argc, char** argv) {
  platform::app::init(argc, argv, platform::app::Bitness::k64);
  if (!platform::app::require_machine_root()) return 1;
  platform::ui::Application application(argc, argv);
  if (auto problem = platform::ui::missing_font_problem()) {
    std::fprintf(stderr, "Marrowick: %s\n", problem->c_str());
    return 1;
  }

  const char* screenshot = std::getenv("MARROWICK_SCREENSHOT");
  bool windowUp = false;
  bool saved = false;
  if (screenshot && *screenshot) {
    const std::string png = screenshot;
    QTimer::singleShot(kScreenshotDelayMs, [png, &windowUp, &saved] {
      platform::ui::Dialog* window = platform::ui::main_window();
      if (!window) return;
      windowUp = true;
      saved = window->save_screenshot(png);
      if (!saved) std::fprintf(stderr, "Marrowick: could not save the screenshot to %s\n", png.c_str());
      window->end_dialog(platform::ui::kIdCancel);
    });
  }

  theApp.InitInstance();
  if (screenshot && *screenshot && !saved) {
    if (!windowUp) std::fprintf(stderr, "Marrowick: no screenshot taken: the panel's window never came up\n");
    return 1;
  }
  return 0;
}

#pragma once
// CAboutDlg: the About box (template 100) that the older status dialog opens from its menu.

#include "platform/ui.h"

namespace status_panel {

class CAboutDlg : public platform::ui::Dialog {
 public:
  CAboutDlg();
};

}  // namespace status_panel

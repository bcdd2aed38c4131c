#include "status_panel/about_dlg.h"

#include "status_panel/resources.h"

namespace status_panel {

// OK, Escape and the close box end it as the dialog class does; there is nothing else to handle.
CAboutDlg::CAboutDlg() : platform::ui::Dialog(AboutDialogTemplate()) {}

}  // namespace status_panel

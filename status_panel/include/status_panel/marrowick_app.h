#pragma once
// CMarrowickApp: the panel's start-up. It picks the maker tree and the title, keeps the panel to
// one instance (a second start brings the first window forward), derives the ModelKind and runs
// the matching dialog modally; the program ends with that dialog.

#include <string>

namespace status_panel {

inline constexpr const char* kSingleInstanceMutex = "TAMBLOR_VORLANE_MARROWICK";

class CMarrowickApp {
 public:
  CMarrowickApp() = default;
  virtual ~CMarrowickApp() = default;

  // Always false: there is no message loop beyond the dialog's own.
  virtual bool InitInstance();

 protected:
  // The dialog for appliances without a model kind: the older status dialog.
  virtual void RunOlderDialog();
};

// The window title for the tree: the override in OEMSETTINGS when it reads, else the default.
std::wstring PanelTitle(bool isOrvika);

}  // namespace status_panel

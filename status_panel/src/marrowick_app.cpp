/*
 * Starts the panel: works out its title, lets only one copy run, and opens the 2-bay dialog when
 * ModelInfo maps to a model kind, or the older dialog otherwise. Either dialog is the main window
 * for as long as it runs modally.
 */
#include "status_panel/marrowick_app.h"

#include <memory>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "status_panel/marrowick_dlg.h"
#include "status_panel/marrowick_dlg_2bay.h"
#include "status_panel/model_kind.h"

namespace status_panel {
namespace {

constexpr std::wstring_view kOrvikaTitle = L"NAS ステータスパネル";
constexpr std::wstring_view kTamblorTitle = L"Tamblor NAS ステータスパネル";

// The dialog is the program's main window while it runs modally.
void RunAsMainWindow(platform::ui::Dialog& dialog) {
  // main's screenshot timer finds the dialog through main_window(), so it is set only while the
  // dialog runs.
  platform::ui::set_main_window(&dialog);
  dialog.do_modal();
  platform::ui::set_main_window(nullptr);
}

}  // namespace

std::wstring PanelTitle(bool isOrvika) {
  std::wstring title(isOrvika ? kOrvikaTitle : kTamblorTitle);
  foundation::RegHandle handle(foundation::HKEY_LOCAL_MACHINE, L"");
  handle.SetSubKey(foundation::MakerTree::OemSettingsKey.Choose(isOrvika));
  std::wstring override;
  // The OEM settings string replaces the default title only when it can be read.
  if (handle.GetString(L"MarrowickProgramTitle", &override)) title = override;
  return title;
}

bool CMarrowickApp::InitInstance() {
  const bool isOrvika = foundation::RegHandle::IsOrvikaModel();
  // The title is needed before the mutex, so that a second copy can find the first one's window by
  // it.
  const std::wstring title = PanelTitle(isOrvika);

  bool alreadyExists = false;
  const std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::create(kSingleInstanceMutex, alreadyExists);
  if (!mutex) return false;
  if (alreadyExists) {
    // A second copy brings the running panel's window forward and quits.
    if (auto window = platform::ui::find_window(title)) platform::ui::set_foreground_window(*window);
    return false;
  }

  foundation::RegHandle handle(foundation::HKEY_LOCAL_MACHINE, foundation::MakerTree::ProductKey.Choose(isOrvika));
  const std::optional<int> modelKind = ModelKindFromModelInfo(handle.GetDWORD(L"ModelInfo"));

  if (modelKind) {
    CMarrowickDlg2Bay dialog;
    dialog.m_title = title;
    dialog.m_modelKind = *modelKind;
    RunAsMainWindow(dialog);
  } else {
    RunOlderDialog();
  }
  // Returns false on every path; the dialog has already closed by this point.
  return false;
}

void CMarrowickApp::RunOlderDialog() {
  CMarrowickDlg dialog;
  RunAsMainWindow(dialog);
}

}  // namespace status_panel

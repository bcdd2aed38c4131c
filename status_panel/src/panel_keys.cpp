/*
 * Picks the registry key paths the panel reads: the config key for a model kind, and the key that
 * holds the alarm snooze setting.
 */
#include "status_panel/panel_keys.h"

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"

namespace status_panel {

namespace tree = foundation::MakerTree;

std::wstring_view ConfigKeyOfKind(int modelKind) {
  return modelKind == 4 ? tree::TamblorLedConfigKey.View() : tree::LcdConfigKey.View();
}

// The order decides the result: the model check wins, then the presence of the second LCD config
// key, and the LED key is the fallback.
std::wstring_view SnoozeKey() {
  if (foundation::RegHandle::IsOrvikaModel()) return tree::LcdConfigKey.View();
  if (foundation::RegHandle::KeyExistsAt(foundation::HKEY_LOCAL_MACHINE, tree::TamblorLcdConfigKey.View(), L""))
    return tree::TamblorLcdConfigKey.View();
  return tree::TamblorLedConfigKey.View();
}

}  // namespace status_panel

#pragma once
// The registry keys the main dialog picks by model kind and maker tree: where it reads the
// monitor's values and where the alarm stop keeps its snooze.

#include <string_view>

namespace status_panel {

// The LED configuration key whose values the refresh shows: the second maker's LED key for kind
// 4, the first maker's LED configuration key for every other kind, whatever the tree.
std::wstring_view ConfigKeyOfKind(int modelKind);

// LedSnoozeType's key, chosen anew at each call: the LED configuration key on the ORVIKA tree; on
// the Tamblor tree its LCD key when that opens with full access, else its LED key.
std::wstring_view SnoozeKey();

}  // namespace status_panel

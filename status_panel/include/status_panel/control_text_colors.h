#pragma once
// ControlTextColors: the program's table of label colours that the refresh writes and the main
// dialog's colouring hook reads when a label paints.

#include <array>
#include <optional>

#include "platform/ui.h"

namespace status_panel {

using platform::ui::ColorRef;

inline constexpr ColorRef kColorWarning = 0x00A5FF;  // orange
inline constexpr ColorRef kColorError = 0x0000FF;    // red

struct ControlTextColor {
  int id;
  ColorRef color;
};

// Ids 1001, 1048, 1053, 1055, 1056, 1057, 1038, 1040, 1016, 1017, 1049, each starting in the
// window-text colour; the table lives as long as the program.
extern std::array<ControlTextColor, 11> ControlTextColors;

// Sets every entry with `id`; an id outside the table is ignored. Nothing is repainted.
void SetControlTextColor(int id, ColorRef color);
// The entry's colour, nothing for an id outside the table.
std::optional<ColorRef> ControlTextColorOf(int id);

}  // namespace status_panel

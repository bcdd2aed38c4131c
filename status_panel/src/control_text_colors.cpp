/*
 * Keeps one text color per status control, each starting as the window text color taken at static
 * initialization; SetControlTextColor changes an id's entry and ControlTextColorOf reads it back
 * for the dialog's color handler.
 */
#include "status_panel/control_text_colors.h"

#include "status_panel/resources.h"

namespace status_panel {

std::array<ControlTextColor, 11> ControlTextColors = {{
    {IDC_STATUS, platform::ui::window_text_color()},
    {IDC_RAID, platform::ui::window_text_color()},
    {IDC_DISK1, platform::ui::window_text_color()},
    {IDC_DISK2, platform::ui::window_text_color()},
    {IDC_DISK3, platform::ui::window_text_color()},
    {IDC_DISK4, platform::ui::window_text_color()},
    {IDC_CPU_TEMP, platform::ui::window_text_color()},
    {IDC_HW_ROW2, platform::ui::window_text_color()},
    {IDC_HW_ROW3, platform::ui::window_text_color()},
    {IDC_HW_ROW4, platform::ui::window_text_color()},
    {IDC_BACKUP, platform::ui::window_text_color()},
}};

void SetControlTextColor(int id, ColorRef color) {
  // An id not in the table changes nothing.
  for (auto& entry : ControlTextColors)
    if (entry.id == id) entry.color = color;
}

std::optional<ColorRef> ControlTextColorOf(int id) {
  for (const auto& entry : ControlTextColors)
    if (entry.id == id) return entry.color;
  // Ids outside the table give no color at all.
  return std::nullopt;
}

}  // namespace status_panel

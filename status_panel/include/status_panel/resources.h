#pragma once
// The panel's resources: the main dialog's template 130 and menu 132, the older dialog's template
// 102, the About box's template 100 and the string table, with their ids.

#include <string>
#include <vector>

#include "platform/ui.h"

namespace status_panel {

// Dialog template 130: control ids.
enum ControlId : int {
  IDC_CLOSE = 1000,
  IDC_STATUS = 1001,
  IDC_AUTO_RESCAN = 1002,
  IDC_STOP_ALARM = 1010,
  IDC_RESCAN = 1012,
  IDC_RAID_BUILDER = 1013,
  IDC_DISK_CAPACITY_SETTINGS = 1014,
  IDC_HW_ROW3 = 1016,
  IDC_HW_ROW4 = 1017,
  IDC_HW_FRAME = 1026,
  IDC_ESATA = 1030,
  IDC_STATUS_FRAME = 1036,
  IDC_HW_ROW1_CAPTION = 1037,
  IDC_CPU_TEMP = 1038,
  IDC_HW_ROW2_CAPTION = 1039,
  IDC_HW_ROW2 = 1040,
  IDC_HW_ROW3_CAPTION = 1041,
  IDC_SMART_FRAME = 1042,
  IDC_HW_ROW4_CAPTION = 1043,
  IDC_SMART_LIST = 1044,
  IDC_CAPACITY_FRAME = 1045,
  IDC_CAPACITY_LIST = 1046,
  IDC_BACKUP_CAPTION = 1047,
  IDC_RAID = 1048,
  IDC_BACKUP = 1049,
  IDC_ESATA_FRAME = 1050,
  IDC_REMOVE = 1051,
  IDC_BACKUP_FRAME = 1052,
  IDC_DISK1 = 1053,
  IDC_RAID_FRAME = 1054,
  IDC_DISK2 = 1055,
  IDC_DISK3 = 1056,
  IDC_DISK4 = 1057,
};

// Menu 132: command ids.
enum MenuId : int {
  ID_AUTO_RESCAN_DISABLE = 32773,
  ID_AUTO_RESCAN_ENABLE = 32774,
};

inline constexpr int IDD_MARROWICK_2BAY = 130;
inline constexpr int IDR_AUTO_RESCAN_MENU = 132;

// Template 130, with the caption the dialog replaces by its title.
const platform::ui::DialogTemplate& MainDialogTemplate();
// Menu 132.
const platform::ui::MenuTemplate& AutoRescanMenu();

// A row caption of template 130 that the back-panel models (kinds 5 and 6) move and rename.
struct CaptionMove {
  int id;
  platform::ui::Rect dialogUnits;  // left, top, right, bottom
  const wchar_t* text;
};
const std::vector<CaptionMove>& BackPanelCaptions();

// Dialog template 102, the older status dialog: control ids.
namespace older {
enum ControlId : int {
  IDC_CLOSE = 1000,
  IDC_STATUS_FRAME = 1001,
  IDC_RAID = 1011,  // not in the template as shipped; see OlderDialogTemplate()
  IDC_RESCAN = 1012,
  IDC_ADDRESS_TYPE = 1015,  // likewise
  IDC_SYSTEM_TEMP = 1016,
  IDC_CPU1_TEMP = 1017,
  IDC_CPU2_TEMP = 1018,
  IDC_SYSTEM_TEMP_CAPTION = 1019,
  IDC_CPU1_TEMP_CAPTION = 1020,
  IDC_CPU2_TEMP_CAPTION = 1021,
  IDC_TEMP_STATUS_CAPTION = 1022,
  IDC_TEMP_STATUS = 1023,
  IDC_REMOVE = 1027,
  IDC_ESATA_FRAME = 1029,
  IDC_ESATA = 1030,
  IDC_STATUS_CAPTION = 1032,
  IDC_STATUS = 1033,
  IDC_CPU_FRAME = 1034,
};
}  // namespace older

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_MARROWICK = 102;

// Template 102, with two rows of its own below the CPU group for the RAID status (1011) and the
// address type (1015), which the refresh builds but the shipped template has no place for.
const platform::ui::DialogTemplate& OlderDialogTemplate();
// Template 100, the About box.
const platform::ui::DialogTemplate& AboutDialogTemplate();

// Where a text the panel shows cannot fit the control the layout gives it, the control grows just
// enough, within its dialog and over no other control. The layouts above come with these applied.
enum class LayoutPart { kMainDialog, kBackPanelCaptions, kOlderDialog, kAboutBox };
struct LayoutCorrection {
  LayoutPart part;
  int id;
  int cx;  // the corrected width and height in dialog units
  int cy;
  const char* reason;
};
const std::vector<LayoutCorrection>& LayoutCorrections();

// The string table entry `id`; empty for an id the table does not hold.
std::wstring LoadResourceString(int id);

}  // namespace status_panel

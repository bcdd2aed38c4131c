/*
 * The main status dialog for models with a known model kind. The constructor wires the commands,
 * control colors, list cell colors and the timer. on_init_dialog reads the automatic rescan
 * setting, builds both lists' columns, adjusts the layout for the model kind, notifies the monitor
 * services, refreshes, and only then starts the timer that drives automatic rescans. The cell
 * color functions choose a color from a cell's column and text alone.
 */
#include "status_panel/marrowick_dlg_2bay.h"

#include <array>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "platform/time.h"
#include "status_panel/control_text_colors.h"
#include "status_panel/resources.h"
#include "status_panel/service_control.h"
#include "status_panel/status_rows.h"

namespace status_panel {
namespace {

using platform::ui::ColumnFormat;

constexpr std::wstring_view kAutoRescanOnText = L"自動再スキャン【有効】";
constexpr std::wstring_view kAutoRescanOffText = L"自動再スキャン【無効】";

struct Column {
  const wchar_t* heading;
  int width;
};

// Column 0 has width 0 and no heading, so visible data starts at subitem 1, and the color rules
// below count from that hidden column.
constexpr std::array<Column, 6> kSmartColumns = {{
    {L"", 0},
    {L"ディスク", 60},
    {L"温度", 90},
    {L"修復済みセクタ数", 110},
    {L"読み込み不安定なセクタ数", 160},
    {L"修復が必要なセクタ数", 130},
}};
constexpr std::array<Column, 5> kCapacityColumns = {{
    {L"", 0},
    {L"ドライブ", 55},
    {L"残容量 (空き)", 100},
    {L"全容量", 90},
    {L"使用率", 80},
}};

template <std::size_t N>
void InsertColumns(platform::ui::ListView& list, const std::array<Column, N>& columns) {
  for (std::size_t i = 0; i < N; ++i)
    list.insert_column(static_cast<int>(i), columns[i].heading, ColumnFormat::kCenter, columns[i].width);
}

bool Contains(std::wstring_view text, std::wstring_view mark) { return text.find(mark) != std::wstring_view::npos; }

}  // namespace

ColorRef CapacityListCellColor(int column, std::wstring_view text) {
  // Column 2 is the free space; only text carrying the warning mark is colored.
  if (column == 2 && Contains(text, kWarningMark)) return kColorWarning;
  return platform::ui::window_text_color();
}

ColorRef SmartListCellColor(int column, std::wstring_view text) {
  // In the SMART list, column 2 is the temperature, where the error mark beats the warning mark.
  // Columns 3 to 5 are sector counts, where anything but "0" or "-" warns: "12" gets the warning
  // color and "0" does not.
  if (column == 2) {
    if (Contains(text, kErrorMark)) return kColorError;
    if (Contains(text, kWarningMark)) return kColorWarning;
  } else if (column >= 3 && column <= 5) {
    if (text != L"0" && text != L"-") return kColorWarning;
  }
  return platform::ui::window_text_color();
}

CMarrowickDlg2Bay::CMarrowickDlg2Bay() : platform::ui::Dialog(MainDialogTemplate()) {
  // The message map.
  on_command(IDC_RESCAN, [this] { OnBnClickedRescan(); });
  on_command(IDC_STOP_ALARM, [this] { OnBnClickedStopAlarm(); });
  on_command(IDC_CLOSE, [this] { OnBnClickedClose(); });
  on_command(IDC_REMOVE, [this] { OnBnClickedRemove(); });
  on_command(IDC_RAID_BUILDER, [this] { OnBnClickedRaidBuilder(); });
  on_control_color([this](int id) { return OnCtlColor(id); });
  on_cell_color(IDC_CAPACITY_LIST, [this](int item, int subItem) { return OnCustomDrawCapacityList(item, subItem); });
  on_cell_color(IDC_SMART_LIST, [this](int item, int subItem) { return OnCustomDrawSmartList(item, subItem); });
  on_command(IDC_DISK_CAPACITY_SETTINGS, [this] { OnBnClickedDiskCapacitySettings(); });
  on_command(ID_AUTO_RESCAN_ENABLE, [this] { OnAutoRescanEnable(); });
  on_command(ID_AUTO_RESCAN_DISABLE, [this] { OnAutoRescanDisable(); });
  on_timer([this](std::uintptr_t timerId) { OnTimer(timerId); });
}

void CMarrowickDlg2Bay::do_data_exchange(platform::ui::DataExchange& exchange) {
  exchange.text(IDC_STATUS, m_statusText);
  exchange.text(IDC_CPU_TEMP, m_cpuTempText);
  exchange.text(IDC_HW_ROW2, m_hwRow2Text);
  exchange.text(IDC_HW_ROW3, m_hwRow3Text);
  exchange.control(IDC_SMART_LIST, m_smartList);
  exchange.text(IDC_HW_ROW4, m_hwRow4Text);
  exchange.control(IDC_CAPACITY_LIST, m_capacityList);
  exchange.text(IDC_BACKUP, m_backupText);
  exchange.text(IDC_ESATA, m_esataText);
  exchange.text(IDC_RAID, m_raidText);
}

bool CMarrowickDlg2Bay::on_init_dialog() {
  platform::ui::Dialog::on_init_dialog();
  set_title(m_title);
  m_menu = set_menu(AutoRescanMenu());

  const DWORD autoScan = foundation::RegHandle::ReadDWORD(foundation::HKEY_LOCAL_MACHINE,
                                                          foundation::MakerTree::MarrowickKey.Current(), L"",
                                                          L"AutoScanConfig");
  // A missing setting means automatic rescans are on. Any other value is kept as read, and the
  // timer treats every nonzero value as off.
  m_autoRescanOff = autoScan == 0xFFFFFFFF ? 0 : static_cast<int>(autoScan);

  InsertColumns(m_smartList, kSmartColumns);
  InsertColumns(m_capacityList, kCapacityColumns);

  // Kinds 3 and 4 get the shorter SMART group, kind 4 also hides the fourth hardware row, and
  // kinds 5 and 6 show the back-panel eSATA rows.
  if (m_modelKind == 3 || m_modelKind == 4) ShortenSmartGroup();
  if (m_modelKind == 4) {
    item(IDC_HW_ROW4).show(false);
    item(IDC_HW_ROW4_CAPTION).show(false);
  }
  if (m_modelKind == 5 || m_modelKind == 6) ShowBackPanelRows();

  // This is the same notify, wait and refresh order that the rescan button uses.
  NotifyMonitorServices();
  platform::time::sleep_ms(kNotifyWaitMs);
  RefreshStatus();

  m_autoRescanLabel = item(IDC_AUTO_RESCAN);
  const bool on = m_autoRescanOff == 0;
  m_autoRescanLabel.set_text(on ? kAutoRescanOnText : kAutoRescanOffText);
  check_menu_item(ID_AUTO_RESCAN_ENABLE, on);
  check_menu_item(ID_AUTO_RESCAN_DISABLE, !on);

  // The timer starts last, after the first refresh. With the tick count and last rescan length at
  // 0, the first automatic rescan comes after 30 ticks.
  m_timerId = set_timer(kTimerId, kTimerPeriodMs);
  m_tickCount = 0;
  m_lastRescanSeconds = 0;
  return true;
}

// Two-disk models: the SMART frame and list move by the client area's offset in the window less
// (2, 20) and lose 20 pixels of height, since screen coordinates are taken as client ones while
// the dialog still stands at the screen's corner.
void CMarrowickDlg2Bay::ShortenSmartGroup() {
  for (int id : {IDC_SMART_FRAME, IDC_SMART_LIST}) {
    platform::ui::Control control = item(id);
    const platform::ui::Rect r = control.window_rect();
    control.move(r.left - 2, r.top - 20, r.right - r.left, r.bottom - r.top - 20, true);
  }
}

void CMarrowickDlg2Bay::ShowBackPanelRows() {
  for (int id : {IDC_ESATA_FRAME, IDC_ESATA, IDC_REMOVE}) item(id).show(true);
  for (const CaptionMove& caption : BackPanelCaptions()) {
    // Caption positions are given in dialog units and converted to pixels before the move.
    const platform::ui::Rect r = map_dialog_rect(caption.dialogUnits);
    platform::ui::Control control = item(caption.id);
    control.move(r.left, r.top, r.width(), r.height(), true);
    control.set_text(caption.text);
  }
}

// Controls not in the color table get no color back.
std::optional<ColorRef> CMarrowickDlg2Bay::OnCtlColor(int id) const { return ControlTextColorOf(id); }

std::optional<ColorRef> CMarrowickDlg2Bay::OnCustomDrawCapacityList(int item, int subItem) const {
  // The cell's current text is read from the list when it is drawn, so its color follows whatever
  // the last refresh wrote.
  return CapacityListCellColor(subItem, m_capacityList.item_text(item, subItem));
}

std::optional<ColorRef> CMarrowickDlg2Bay::OnCustomDrawSmartList(int item, int subItem) const {
  return SmartListCellColor(subItem, m_smartList.item_text(item, subItem));
}

}  // namespace status_panel

#include "status_panel/resources.h"

namespace status_panel {
namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;

ControlTemplate Button(int id, const wchar_t* text, int x, int y, int cx, int cy, bool enabled = true,
                       bool visible = true) {
  return {id, ControlKind::kPushButton, text, x, y, cx, cy, visible, enabled, /*tab_stop=*/true};
}
ControlTemplate Group(int id, const wchar_t* text, int x, int y, int cx, int cy, bool visible = true) {
  return {id, ControlKind::kGroupBox, text, x, y, cx, cy, visible};
}
ControlTemplate Label(int id, const wchar_t* text, int x, int y, int cx, int cy, bool visible = true) {
  return {id, ControlKind::kLabel, text, x, y, cx, cy, visible};
}
ControlTemplate List(int id, const wchar_t* text, int x, int y, int cx, int cy) {
  return {id, ControlKind::kListView, text, x, y, cx, cy, true, true, /*tab_stop=*/true};
}

}  // namespace

const platform::ui::DialogTemplate& MainDialogTemplate() {
  static const platform::ui::DialogTemplate tmpl{
      L"Vorlane ステータスパネル",
      0, 0, 251, 455,
      L"MS UI Gothic", 9,
      /*system_menu=*/true,
      /*app_window=*/true,
      {
          Button(IDC_CLOSE, L"閉じる", 178, 409, 60, 20),
          Group(IDC_STATUS_FRAME, L"システムステータス", 7, 19, 140, 30),
          Label(IDC_STATUS, L"情報なし", 72, 32, 65, 8),
          Button(IDC_RESCAN, L"再スキャン", 178, 10, 60, 20),
          Button(IDC_STOP_ALARM, L"警告音停止", 178, 35, 60, 20, /*enabled=*/false),
          Group(IDC_HW_FRAME, L"ハードウェアステータス", 7, 105, 237, 65),
          Label(IDC_HW_ROW1_CAPTION, L"CPU温度：", 27, 120, 31, 8),
          Label(IDC_CPU_TEMP, L"情報なし", 72, 120, 65, 8),
          Label(IDC_HW_ROW2_CAPTION, L"CPUファン：", 26, 130, 36, 8),
          Label(IDC_HW_ROW2, L"情報なし", 72, 130, 65, 8),
          Label(IDC_HW_ROW3_CAPTION, L"チップセット温度：", 11, 140, 52, 8),
          Label(IDC_HW_ROW3, L"情報なし", 72, 140, 65, 8),
          Label(IDC_HW_ROW4_CAPTION, L"ケースファン：", 23, 150, 40, 8),
          Label(IDC_HW_ROW4, L"情報なし", 72, 150, 65, 8),
          Group(IDC_CAPACITY_FRAME, L"残容量ステータス", 7, 200, 237, 100),
          Label(IDC_BACKUP_CAPTION, L"Windows Serverバックアップ （終了時刻）：", 18, 181, 122, 8),
          Label(IDC_BACKUP, L"なし", 143, 181, 90, 8),
          List(IDC_CAPACITY_LIST, L"", 12, 239, 227, 50),
          Group(IDC_SMART_FRAME, L"HDDステータス(SMART)", 7, 305, 237, 95),
          List(IDC_SMART_LIST, L"List2", 12, 320, 227, 70),
          Group(IDC_ESATA_FRAME, L"外付け eSATA HD", 165, 115, 75, 50, /*visible=*/false),
          Label(IDC_ESATA, L"CONNECT", 178, 130, 60, 8, /*visible=*/false),
          Button(IDC_REMOVE, L"取り外し", 178, 147, 50, 14, /*enabled=*/true, /*visible=*/false),
          Group(IDC_BACKUP_FRAME, L"", 7, 170, 237, 25),
          Button(IDC_RAID_BUILDER, L"RAIDビルダー起動", 178, 69, 60, 20),
          Button(IDC_DISK_CAPACITY_SETTINGS, L"Disk残容量設定", 178, 210, 60, 20),
          Group(IDC_RAID_FRAME, L"RAIDステータス", 7, 55, 237, 45),
          Label(IDC_RAID, L"修復待ち", 72, 70, 35, 8),
          Label(IDC_DISK1, L"HDD1", 18, 85, 31, 8),
          Label(IDC_DISK2, L"HDD2", 54, 85, 31, 8),
          Label(IDC_DISK3, L"HDD3", 90, 85, 31, 8),
          Label(IDC_DISK4, L"HDD4", 126, 85, 31, 8),
          Label(IDC_AUTO_RESCAN, L"自動再スキャン【有効】", 9, 4, 65, 8),
      },
  };
  return tmpl;
}

const platform::ui::MenuTemplate& AutoRescanMenu() {
  static const platform::ui::MenuTemplate menu{{
      {0, L"自動再スキャン設定(&A)", false,
       {
           {ID_AUTO_RESCAN_ENABLE, L"有効(&E)", false, {}},
           {ID_AUTO_RESCAN_DISABLE, L"無効(&D)", false, {}},
       }},
  }};
  return menu;
}

}  // namespace status_panel

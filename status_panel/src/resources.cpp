/*
 * Builds the panel's dialogs, menu and strings in code as function-local statics, each made on
 * first use and returned by reference. A small table of layout corrections overrides the width and
 * height of chosen controls. Corrected applies that table to one dialog's controls, matched by
 * part and id, and BackPanelCaptions applies it to the rectangles of the moved captions. Button,
 * Group, Label and List fill a ControlTemplate with the fields each control kind needs and leave
 * the rest at their defaults.
 */
#include "status_panel/resources.h"

namespace status_panel {
namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;

// Buttons and lists are tab stops. Groups and labels set only their visibility, so they are never
// tab stops.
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

// A linear search that returns the first match, so an earlier entry shadows a later one with the
// same part and id. Returns nullptr when nothing matches.
const LayoutCorrection* CorrectionOf(LayoutPart part, int id) {
  for (const LayoutCorrection& correction : LayoutCorrections())
    if (correction.part == part && correction.id == id) return &correction;
  return nullptr;
}

// Takes the template by value and edits that copy. Only cx and cy change; x and y stay as written.
// Example: IDC_ESATA in the main dialog goes from 60x8 to 61x8.
platform::ui::DialogTemplate Corrected(LayoutPart part, platform::ui::DialogTemplate tmpl) {
  for (ControlTemplate& control : tmpl.controls) {
    if (const LayoutCorrection* correction = CorrectionOf(part, control.id)) {
      control.cx = correction->cx;
      control.cy = correction->cy;
    }
  }
  return tmpl;
}

}  // namespace

// Each entry holds a part, a control id, the new width and height in dialog units, and a note on
// the text the old size cut off. The table is a function-local static, so it is built on first
// call, even when that call comes from another static's initializer below.
const std::vector<LayoutCorrection>& LayoutCorrections() {
  static const std::vector<LayoutCorrection> corrections{
      {LayoutPart::kMainDialog, IDC_HW_ROW1_CAPTION, 32, 8, "\"CPU温度：\" wraps its colon onto a line the label cannot show"},
      {LayoutPart::kMainDialog, IDC_HW_ROW2, 89, 8,
       "a CPU fan reading has 32 bits: \"-2147483648 回転 【エラー】\" loses its mark; ends left of the eSATA group"},
      {LayoutPart::kMainDialog, IDC_HW_ROW4, 89, 8,
       "a case fan reading has 32 bits: \"-2147483648 回転 【エラー】\" loses its mark; ends left of the eSATA group"},
      {LayoutPart::kMainDialog, IDC_ESATA, 61, 8,
       "\"接続されていません。\" wraps its full stop away, so the disk's absence reads as its presence"},
      {LayoutPart::kBackPanelCaptions, IDC_HW_ROW3_CAPTION, 57, 8,
       "\"バックパネルファン：\" reads \"バックパネル\", like the temperature's caption"},
      {LayoutPart::kBackPanelCaptions, IDC_HW_ROW4_CAPTION, 54, 8,
       "\"バックパネル温度：\" reads \"バックパネル\", like the fan's caption"},
      {LayoutPart::kOlderDialog, older::IDC_CPU1_TEMP_CAPTION, 38, 8, "\"CPU1 温度：\" shows only \"CPU1\""},
      {LayoutPart::kOlderDialog, older::IDC_CPU2_TEMP_CAPTION, 38, 8, "\"CPU2 温度：\" shows only \"CPU2\""},
      {LayoutPart::kOlderDialog, older::IDC_TEMP_STATUS, 108, 8,
       "\"CPUの温度が、255℃を超えています\" loses its verb; stays inside the CPU group"},
  };
  return corrections;
}

// Three row labels get corrected sizes here. The alarm stop button starts disabled, and the eSATA
// group, its label and the remove button start hidden.
const platform::ui::DialogTemplate& MainDialogTemplate() {
  static const platform::ui::DialogTemplate tmpl = Corrected(LayoutPart::kMainDialog, {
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
  });
  return tmpl;
}

// Each move names a caption, its rectangle in dialog units and its new text. A correction replaces
// right with left plus width and bottom with top plus height. Example: row 3 {11,140,63,148}
// becomes right 11+57=68 and bottom 140+8=148. The table has no back-panel entry for row 2, so
// that caption keeps 63.
const std::vector<CaptionMove>& BackPanelCaptions() {
  static const std::vector<CaptionMove> captions = [] {
    std::vector<CaptionMove> moves{
        {IDC_HW_ROW2_CAPTION, {11, 130, 63, 138}, L"チップセット温度："},
        {IDC_HW_ROW3_CAPTION, {11, 140, 63, 148}, L"バックパネルファン："},
        {IDC_HW_ROW4_CAPTION, {11, 150, 63, 158}, L"バックパネル温度："},
    };
    for (CaptionMove& move : moves) {
      if (const LayoutCorrection* correction = CorrectionOf(LayoutPart::kBackPanelCaptions, move.id)) {
        move.dialogUnits.right = move.dialogUnits.left + correction->cx;
        move.dialogUnits.bottom = move.dialogUnits.top + correction->cy;
      }
    }
    return moves;
  }();
  return captions;
}

// One popup, id 0, with the enable and disable items beneath it; &A, &E and &D mark the access
// keys.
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

// The labels with id -1 are fixed text that no code addresses by id. Both CPU temperature captions
// and the temperature status label take corrected sizes.
const platform::ui::DialogTemplate& OlderDialogTemplate() {
  static const platform::ui::DialogTemplate tmpl = Corrected(LayoutPart::kOlderDialog, {
      L"Vorlane ステータスパネル",
      0, 0, 275, 181,
      L"ＭＳ Ｐゴシック", 9,
      /*system_menu=*/true,
      /*app_window=*/true,
      {
          Button(older::IDC_CLOSE, L"閉じる", 192, 46, 69, 24),
          Group(older::IDC_STATUS_FRAME, L"システムステータス", 7, 10, 169, 38),
          Label(older::IDC_STATUS_CAPTION, L"ステータス：", 30, 31, 38, 8),
          Button(older::IDC_RESCAN, L"再スキャン", 192, 13, 69, 24),
          Label(older::IDC_STATUS, L"正常", 80, 31, 80, 8),
          Label(older::IDC_SYSTEM_TEMP, L"SysTEMP", 65, 94, 80, 8),
          Label(older::IDC_CPU1_TEMP, L"CPU1TEMP", 65, 108, 80, 8),
          Label(older::IDC_CPU2_TEMP, L"CPU2TEMP", 65, 122, 81, 8),
          Label(older::IDC_SYSTEM_TEMP_CAPTION, L"システム温度：", 18, 94, 43, 8),
          Label(older::IDC_CPU1_TEMP_CAPTION, L"CPU1 温度：", 25, 108, 36, 8),
          Label(older::IDC_CPU2_TEMP_CAPTION, L"CPU2 温度：", 25, 122, 36, 8),
          Label(older::IDC_TEMP_STATUS_CAPTION, L"ステータス：", 26, 76, 35, 8),
          Label(older::IDC_TEMP_STATUS, L"CPUの温度が、42℃を超えています", 65, 76, 105, 8),
          Group(older::IDC_CPU_FRAME, L"CPUステータス", 6, 60, 169, 80),
          Button(older::IDC_REMOVE, L"取り外し", 194, 125, 61, 19),
          Group(older::IDC_ESATA_FRAME, L"外付け eSATA HD", 181, 77, 87, 80),
          Label(older::IDC_ESATA, L"CONNECT", 194, 95, 64, 8),
          // The RAID status and the address type, below the CPU group.
          Label(-1, L"RAID：", 25, 144, 36, 8),
          Label(older::IDC_RAID, L"", 65, 144, 80, 8),
          Label(-1, L"IP設定：", 25, 154, 36, 8),
          Label(older::IDC_ADDRESS_TYPE, L"", 65, 154, 80, 8),
      },
  });
  return tmpl;
}

// The correction table has no kAboutBox entry, so Corrected returns this template as written. Only
// the version label sets no_prefix, and the OK button is the default button.
const platform::ui::DialogTemplate& AboutDialogTemplate() {
  static const platform::ui::DialogTemplate tmpl = Corrected(LayoutPart::kAboutBox, {
      L"バージョン情報",
      0, 0, 183, 63,
      L"MS UI Gothic", 9,
      /*system_menu=*/true,
      /*app_window=*/false,
      {
          {-1, ControlKind::kIcon, L"", 14, 14, 20, 20},
          {-1, ControlKind::kLabel, L"Vorlane ステータスパネル Ver 5.40", 42, 14, 119, 8, true, true, false, false,
           /*no_prefix=*/true},
          Label(-1, L"Copyright (C) Tamblor", 42, 26, 129, 8),
          {platform::ui::kIdOk, ControlKind::kPushButton, L"OK", 120, 41, 50, 14, true, true, /*tab_stop=*/true,
           /*default_button=*/true},
      },
  });
  return tmpl;
}

// Only IDS_ABOUTBOX has text; any other id gives an empty string.
std::wstring LoadResourceString(int id) {
  if (id == IDS_ABOUTBOX) return L"Marrowick のﾊﾞｰｼﾞｮﾝ情報(&A)...";
  return {};
}

}  // namespace status_panel

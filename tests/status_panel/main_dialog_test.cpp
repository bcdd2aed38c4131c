// The main status dialog on Qt's offscreen platform: the layout per model kind, the menu's check
// marks, the label colour table and the two list-drawing rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/maker_tree.h"
#include "offscreen_ui.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "status_panel/control_text_colors.h"
#include "status_panel/marrowick_dlg_2bay.h"
#include "status_panel/resources.h"
#include "temp_machine.h"

namespace {

namespace registry = platform::registry;
namespace ui = platform::ui;
using namespace status_panel;

// Default text colour, and the value the fixture's destructor writes back into every
// ControlTextColors entry.
constexpr ColorRef kWindowText = 0x000000;

// Creates the key in the 64-bit view with full access and stores a four-byte REG_DWORD; an ASSERT
// failure returns only from this helper.
void PutDword(std::wstring_view path, std::wstring_view name, platform::DWORD value) {
  registry::Key key;
  ASSERT_EQ(registry::create_key(registry::Root::kLocalMachine, path,
                                 registry::kKeyAllAccess | registry::kKeyWow64_64Key, key, nullptr),
            platform::kErrorSuccess);
  ASSERT_EQ(key.set_value(name, registry::kRegDword, &value, sizeof value), platform::kErrorSuccess);
}

// The template rectangle of a control, in dialog units.
ui::Rect TemplateRect(int id) {
  // Converts the template's x, y, cx, cy into left, top, right, bottom; an id not in
  // MainDialogTemplate yields a default-constructed Rect.
  for (const auto& c : MainDialogTemplate().controls)
    if (c.id == id) return {c.x, c.y, c.x + c.cx, c.y + c.cy};
  return {};
}

class MainDialogTest : public ::testing::Test {
 protected:
  // Platform time runs 1000 times faster while the fixture lives, and the maker probe key is
  // created before any dialog opens; the AutoScan cases write their setting under
  // MarrowickKey.Choose(true) accordingly.
  MainDialogTest() {
    platform::time::set_scale(1000);  // the 4000 ms wait after the notification takes 4 ms
    registry::Key probe;
    registry::create_key(registry::Root::kLocalMachine, foundation::MakerTree::MakerProbeKey.View(),
                         registry::kKeyAllAccess | registry::kKeyWow64_64Key, probe, nullptr);
  }
  // ControlTextColors is shared by every test and SetControlTextColor changes it in place, so all
  // entries are reset here together with the time scale.
  ~MainDialogTest() override {
    platform::time::set_scale(1);
    for (auto& entry : ControlTextColors) entry.color = kWindowText;
  }

  // A dialog of `kind`, built and initialised but not shown.
  std::unique_ptr<CMarrowickDlg2Bay> Open(int kind) {
    // Open returns a value, so it uses EXPECT rather than ASSERT, which gtest allows only in void
    // functions; a failed create still hands back the dialog.
    auto dialog = std::make_unique<CMarrowickDlg2Bay>();
    // The title and kind are set before create(), which builds the layout from them.
    dialog->m_title = L"NAS ステータスパネル";
    dialog->m_modelKind = kind;
    EXPECT_TRUE(dialog->create());
    return dialog;
  }

  testing_support::TempMachine machine_;
};

// ---- Layout per model kind -----------------------------------------------------------------

struct KindCase {
  const char* name;
  int kind;
  bool shortened;   // SMART frame and list shortened
  bool caseFanRow;  // 1017 and 1043 shown
  bool backPanel;   // eSATA shown, rows relabelled
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class KindLayoutTest : public MainDialogTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindLayoutTest, ShowsTheControlsOfItsKind) {
  const KindCase& c = GetParam();
  auto dialog = Open(c.kind);
  EXPECT_EQ(dialog->title(), L"NAS ステータスパネル");
  // The eSATA frame, label and remove button are shown only on the back-panel kinds, 5 and 6.
  for (int id : {IDC_ESATA_FRAME, IDC_ESATA, IDC_REMOVE}) EXPECT_EQ(dialog->item(id).shown(), c.backPanel) << id;
  // The fourth hardware row and its caption are shown on every kind except 4.
  for (int id : {IDC_HW_ROW4, IDC_HW_ROW4_CAPTION}) EXPECT_EQ(dialog->item(id).shown(), c.caseFanRow) << id;
  // These controls are shown on every kind.
  for (int id : {IDC_CLOSE, IDC_RESCAN, IDC_STOP_ALARM, IDC_SMART_LIST, IDC_CAPACITY_LIST, IDC_RAID_BUILDER,
                 IDC_DISK_CAPACITY_SETTINGS, IDC_STATUS, IDC_RAID, IDC_DISK1, IDC_DISK4, IDC_HW_ROW3})
    EXPECT_TRUE(dialog->item(id).shown()) << id;
  EXPECT_TRUE(dialog->item(IDC_RESCAN).enabled());

  // The four captions are compared as one list, so a failure prints all of them at once.
  const std::vector<std::wstring> captions = {
      dialog->item(IDC_HW_ROW1_CAPTION).text(), dialog->item(IDC_HW_ROW2_CAPTION).text(),
      dialog->item(IDC_HW_ROW3_CAPTION).text(), dialog->item(IDC_HW_ROW4_CAPTION).text()};
  if (c.backPanel) {
    EXPECT_EQ(captions, (std::vector<std::wstring>{L"CPU温度：", L"チップセット温度：", L"バックパネルファン：",
                                                   L"バックパネル温度："}));
    // The two back-panel captions end a little further right, so that they are read whole.
    EXPECT_EQ(dialog->item(IDC_HW_ROW2_CAPTION).client_rect(), dialog->map_dialog_rect({11, 130, 63, 138}));
    // Expected rectangles are in dialog units and mapped through the dialog, so they hold whatever
    // font metrics the offscreen platform gives.
    EXPECT_EQ(dialog->item(IDC_HW_ROW3_CAPTION).client_rect(), dialog->map_dialog_rect({11, 140, 68, 148}));
    EXPECT_EQ(dialog->item(IDC_HW_ROW4_CAPTION).client_rect(), dialog->map_dialog_rect({11, 150, 65, 158}));
  } else {
    // Kinds without the back panel keep the CPU fan in row 2 and the case fan in row 4.
    EXPECT_EQ(captions,
              (std::vector<std::wstring>{L"CPU温度：", L"CPUファン：", L"チップセット温度：", L"ケースファン："}));
  }

  // The two-disk models move the SMART frame and list by the client area's offset in the window
  // less (2, 20) and make them 20 pixels shorter.
  const ui::Point offset = dialog->client_offset();
  EXPECT_GT(offset.y, 0) << "the menu bar sits above the client area";
  for (int id : {IDC_SMART_FRAME, IDC_SMART_LIST}) {
    // Kinds that are not shortened must keep exactly the template position converted to pixels.
    ui::Rect expected = dialog->map_dialog_rect(TemplateRect(id));
    if (c.shortened) {
      // Worked example: with an offset of (0, 20), a mapped rect {10, 50, 200, 150} becomes {8,
      // 50, 198, 130}; the bottom loses 40 where the top loses 20, making it 20 pixels shorter.
      expected = {expected.left + offset.x - 2, expected.top + offset.y - 20, expected.right + offset.x - 2,
                  expected.bottom + offset.y - 40};
    }
    EXPECT_EQ(dialog->item(id).client_rect(), expected) << id;
  }

  // The dialog is shown only after the layout checks, and one pass of the event loop lets focus
  // settle before it is read.
  dialog->show();
  ui::process_events();
  EXPECT_EQ(dialog->focused_item(), IDC_CLOSE);
  const auto dir = std::filesystem::path(SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  // One screenshot per kind is written for a person to look at; a failed save fails the test but
  // not the checks above.
  EXPECT_TRUE(dialog->save_screenshot(dir / ("main_dialog_kind" + std::to_string(c.kind) + ".png")));
}

// Kinds 3 and 4 are the shortened ones, the same kinds DiskCountOfKind gives two disks; kind 2 is
// not among these cases.
INSTANTIATE_TEST_SUITE_P(Kinds, KindLayoutTest,
                         ::testing::Values(KindCase{"Kind1", 1, false, true, false},
                                           KindCase{"Kind3", 3, true, true, false},
                                           KindCase{"Kind4", 4, true, false, false},
                                           KindCase{"Kind5", 5, false, true, true},
                                           KindCase{"Kind6", 6, false, true, true}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// ---- Menu bar and automatic rescan setting ----------------------------------------------------

struct AutoScanCase {
  const char* name;
  // nullopt leaves AutoScanConfig unwritten.
  std::optional<platform::DWORD> stored;
  bool on;
};

void PrintTo(const AutoScanCase& c, std::ostream* out) { *out << c.name; }

class AutoScanMenuTest : public MainDialogTest, public ::testing::WithParamInterface<AutoScanCase> {};

TEST_P(AutoScanMenuTest, ChecksTheItemOfTheStoredSetting) {
  // The setting is written under the tree chosen by Choose(true).
  if (GetParam().stored)
    PutDword(foundation::MakerTree::MarrowickKey.Choose(true), L"AutoScanConfig", *GetParam().stored);
  auto dialog = Open(1);
  const bool on = GetParam().on;
  // m_autoRescanOff is zero exactly when rescan is on: an absent value or 0 means on, and 1 or 2
  // means off.
  EXPECT_EQ(dialog->m_autoRescanOff == 0, on);
  EXPECT_EQ(dialog->item(IDC_AUTO_RESCAN).text(), on ? L"自動再スキャン【有効】" : L"自動再スキャン【無効】");
  EXPECT_EQ(dialog->menu_item_checked(ID_AUTO_RESCAN_ENABLE), on);
  EXPECT_EQ(dialog->menu_item_checked(ID_AUTO_RESCAN_DISABLE), !on);
  // The timer runs whatever setting is stored, and its id is kept in m_timerId.
  EXPECT_TRUE(dialog->timer_active(CMarrowickDlg2Bay::kTimerId));
  EXPECT_EQ(dialog->m_timerId, CMarrowickDlg2Bay::kTimerId);
}

INSTANTIATE_TEST_SUITE_P(Settings, AutoScanMenuTest,
                         ::testing::Values(AutoScanCase{"Missing", std::nullopt, true},
                                           AutoScanCase{"Zero", 0u, true},
                                           AutoScanCase{"One", 1u, false},
                                           AutoScanCase{"Two", 2u, false}),
                         [](const ::testing::TestParamInfo<AutoScanCase>& info) { return std::string(info.param.name); });

TEST_F(MainDialogTest, TheListsGetTheirCentredColumns) {
  auto dialog = Open(1);
  // Column 0 has an empty heading and zero width; the other five carry the SMART headings with
  // their pixel widths.
  const std::vector<std::pair<std::wstring, int>> smart = {
      {L"", 0}, {L"ディスク", 60}, {L"温度", 90}, {L"修復済みセクタ数", 110}, {L"読み込み不安定なセクタ数", 160},
      {L"修復が必要なセクタ数", 130}};
  ASSERT_EQ(dialog->m_smartList.column_count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(dialog->m_smartList.column_heading(i), smart[i].first);
    EXPECT_EQ(dialog->m_smartList.column_width(i), smart[i].second);
  }
  // The capacity list has five columns, and only the heading of column 2 and the width of column 4
  // are checked here.
  ASSERT_EQ(dialog->m_capacityList.column_count(), 5);
  EXPECT_EQ(dialog->m_capacityList.column_heading(2), L"残容量 (空き)");
  EXPECT_EQ(dialog->m_capacityList.column_width(4), 80);
}

// ---- Colours ---------------------------------------------------------------------------------

TEST_F(MainDialogTest, LabelsPaintInTheColourOfTheTableAndOthersInTheDefault) {
  // Kind 5 is used so that the eSATA label exists and is shown.
  auto dialog = Open(5);
  SetControlTextColor(IDC_STATUS, kColorWarning);
  SetControlTextColor(IDC_BACKUP, kColorError);
  SetControlTextColor(IDC_ESATA, kColorError);  // not in the table
  // An id in the table paints in the colour stored for it.
  EXPECT_EQ(dialog->item(IDC_STATUS).text_color(), kColorWarning);
  EXPECT_EQ(dialog->item(IDC_BACKUP).text_color(), kColorError);
  // Because IDC_ESATA has no entry in the table, SetControlTextColor on it changes nothing and the
  // label keeps the default colour.
  EXPECT_EQ(dialog->item(IDC_ESATA).text_color(), kWindowText);
  EXPECT_EQ(dialog->item(IDC_RAID).text_color(), kWindowText);
  // ControlTextColorOf returns an empty result for an id outside the table.
  EXPECT_FALSE(ControlTextColorOf(IDC_ESATA));
}

struct CellCase {
  const char* name;
  bool smart;  // else the capacity list
  int column;
  const wchar_t* text;
  // Expected colour of the one cell the case writes.
  ColorRef color;
};

void PrintTo(const CellCase& c, std::ostream* out) { *out << c.name; }

class CellColorTest : public MainDialogTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CellColorTest, PaintsTheCellByItsColumnAndText) {
  const CellCase& c = GetParam();
  auto dialog = Open(1);
  // Refers to whichever list the case names; both are members of the dialog.
  ui::ListView& list = c.smart ? dialog->m_smartList : dialog->m_capacityList;
  // One empty row is inserted at index 0, and insert_item returns the new row's index.
  ASSERT_EQ(list.insert_item(0, L""), 0);
  ASSERT_TRUE(list.set_item_text(0, c.column, c.text));
  EXPECT_EQ(list.cell_text_color(0, c.column), c.color);
}

// In the capacity list only column 2 ending in a space and 【警告】 turns to the warning colour, and
// its error mark stays default; in the SMART list column 2 takes error or warning from its mark,
// in columns 3 to 5 only the exact text "0" or "-" stays default, so "00", "1" and even an empty
// cell warn, and column 1 ignores marks.
INSTANTIATE_TEST_SUITE_P(
    Rules, CellColorTest,
    ::testing::Values(CellCase{"CapacityWarning", false, 2, L"1.00 GB 【警告】", kColorWarning},
                      CellCase{"CapacityPlain", false, 2, L"1.00 GB", kWindowText},
                      CellCase{"CapacityErrorMarkIsNotRed", false, 2, L"1.00 GB 【エラー】", kWindowText},
                      CellCase{"CapacityMarkOutsideColumn2", false, 3, L"2.00 GB 【警告】", kWindowText},
                      CellCase{"CapacityMarkWithoutSpace", false, 2, L"1.00 GB【警告】", kWindowText},
                      CellCase{"SmartTemperatureError", true, 2, L"60 ℃ 【エラー】", kColorError},
                      CellCase{"SmartTemperatureWarning", true, 2, L"50 ℃ 【警告】", kColorWarning},
                      CellCase{"SmartTemperaturePlain", true, 2, L"40 ℃", kWindowText},
                      CellCase{"SmartCountZero", true, 3, L"0", kWindowText},
                      CellCase{"SmartCountDash", true, 4, L"-", kWindowText},
                      CellCase{"SmartCountOne", true, 5, L"1", kColorWarning},
                      CellCase{"SmartCountDoubleZero", true, 3, L"00", kColorWarning},
                      CellCase{"SmartCountEmpty", true, 4, L"", kColorWarning},
                      CellCase{"SmartDiskName", true, 1, L"HDD1 【エラー】", kWindowText}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

}  // namespace

// Every text the panel can put into a control is shown whole: measured in the dialog font against
// the control's room, with the layout corrections applied, and each correction kept just large
// enough and clear of every other control.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "offscreen_ui.h"
#include "platform/codepage.h"
#include "platform/ui.h"
#include "status_panel/marrowick_dlg.h"
#include "status_panel/resources.h"
#include "status_panel/status_rows.h"

namespace {

using platform::DWORD;
using platform::ui::ControlTemplate;
using platform::ui::DialogTemplate;
using platform::ui::Rect;
using status_panel::LayoutPart;

constexpr DWORD kAll = 0xFFFFFFFF;
// Temperatures are bytes (0 to 255) or -1 when unread; fan readings and thresholds have no range
// but their 32 bits, so the widest is the most negative one, marked against a threshold of -1.
constexpr DWORD kHottest = 255;
constexpr DWORD kWidestFan = 0x80000000;

std::vector<std::wstring> texts_of(std::initializer_list<status_panel::RowView> rows) {
  std::vector<std::wstring> texts;
  for (const auto& row : rows) texts.push_back(row.text);
  return texts;
}

// Every text a sensor row of check group `group` can show: its codes' own texts and `judged`.
std::vector<std::wstring> sensor_row_texts(DWORD group, std::vector<std::wstring> judged) {
  for (DWORD level : {400u, 500u, 600u}) judged.push_back(status_panel::DecodeSensorCode(group * 1000 + level, group, {}).text);
  return judged;
}

std::vector<std::wstring> temperature_row_texts(DWORD group) {
  using status_panel::JudgeTemperature;
  return sensor_row_texts(group, texts_of({JudgeTemperature(kHottest, 0, 0), JudgeTemperature(kAll, 0, 0),
                                           JudgeTemperature(kHottest, 0, kAll)}));
}

std::vector<std::wstring> fan_row_texts(DWORD group) {
  using status_panel::JudgeFan;
  return sensor_row_texts(group, texts_of({JudgeFan(kWidestFan, kAll, kAll), JudgeFan(kAll, kAll, kAll),
                                           JudgeFan(kWidestFan, kAll, 0)}));
}

std::vector<std::wstring> back_panel_texts(DWORD group) {
  std::vector<std::wstring> texts;
  for (DWORD level : {100u, 300u, 400u}) texts.push_back(status_panel::BackPanelRow(group * 1000 + level, group).text);
  return texts;
}

// Texts of two sets: a row shows one set on some model kinds and the other on the rest.
std::vector<std::wstring> either(std::vector<std::wstring> one, const std::vector<std::wstring>& other) {
  one.insert(one.end(), other.begin(), other.end());
  return one;
}

std::vector<std::wstring> disk_label_texts() {
  std::vector<std::wstring> texts;
  for (int shown : {3, 4})  // the largest disk number of each maker's tree
    for (DWORD diskInfo : {kAll, 0u})
      for (DWORD raid : {0x1u, kAll})
        texts.push_back(status_panel::DiskLabel(3, shown, raid, diskInfo, kAll, 0).text);
  return texts;
}

// The texts each addressed control can show besides its template text.
std::map<std::pair<LayoutPart, int>, std::vector<std::wstring>> shown_texts() {
  using namespace status_panel;
  const std::wstring failedBackup = BackupDateText({2088, 12, 0, 28, 23, 58, 0, 0}) + L" 【失敗】";
  const std::vector<std::wstring> olderTemperatures{TemperatureText(kHottest), TemperatureText(-1), TemperatureText(5),
                                                    TemperatureText(-99)};
  const std::wstring hottest = std::to_wstring(kHottest);
  std::map<std::pair<LayoutPart, int>, std::vector<std::wstring>> shown{
      {{LayoutPart::kMainDialog, IDC_STATUS},
       texts_of({SystemStatusRow(100), SystemStatusRow(200), SystemStatusRow(300), SystemStatusRow(0)})},
      {{LayoutPart::kMainDialog, IDC_CPU_TEMP}, temperature_row_texts(11)},
      {{LayoutPart::kMainDialog, IDC_HW_ROW2}, either(fan_row_texts(12), temperature_row_texts(13))},
      {{LayoutPart::kMainDialog, IDC_HW_ROW3}, either(temperature_row_texts(13), back_panel_texts(16))},
      {{LayoutPart::kMainDialog, IDC_HW_ROW4}, either(fan_row_texts(14), back_panel_texts(15))},
      {{LayoutPart::kMainDialog, IDC_RAID}, texts_of({RaidRow(1), RaidRow(2), RaidRow(4), RaidRow(8), RaidRow(0)})},
      {{LayoutPart::kMainDialog, IDC_BACKUP}, {L"なし", failedBackup}},
      {{LayoutPart::kMainDialog, IDC_ESATA}, {L"接続されています。", L"接続されていません。", L"情報なし"}},
      {{LayoutPart::kMainDialog, IDC_AUTO_RESCAN}, {L"自動再スキャン【有効】", L"自動再スキャン【無効】"}},
      {{LayoutPart::kOlderDialog, older::IDC_SYSTEM_TEMP}, olderTemperatures},
      {{LayoutPart::kOlderDialog, older::IDC_CPU1_TEMP}, olderTemperatures},
      {{LayoutPart::kOlderDialog, older::IDC_CPU2_TEMP}, olderTemperatures},
      {{LayoutPart::kOlderDialog, older::IDC_TEMP_STATUS},
       {L"正常", L"情報なし", L"CPUの温度が、" + hottest + L"℃を超えています", L"CPUの温度が、" + hottest + L"℃を超えました",
        L"CPUの温度が、-1℃を超えています"}},
      {{LayoutPart::kOlderDialog, older::IDC_ESATA}, {L"接続されています", L"接続されていません", L"情報なし"}},
      {{LayoutPart::kOlderDialog, older::IDC_RAID},
       {RaidStatusText(1), RaidStatusText(2), RaidStatusText(4), RaidStatusText(0)}},
      {{LayoutPart::kOlderDialog, older::IDC_ADDRESS_TYPE},
       {AddressTypeText(0), AddressTypeText(1), AddressTypeText(2), AddressTypeText(-1)}},
  };
  for (int id : {IDC_DISK1, IDC_DISK2, IDC_DISK3, IDC_DISK4}) shown[{LayoutPart::kMainDialog, id}] = disk_label_texts();
  return shown;
}

// A layout as the window has it: the template, or template 130 with the back-panel captions moved.
struct Layout {
  LayoutPart part;
  DialogTemplate dialog;
};

std::vector<Layout> layouts() {
  DialogTemplate backPanel = status_panel::MainDialogTemplate();
  for (const auto& move : status_panel::BackPanelCaptions()) {
    for (ControlTemplate& control : backPanel.controls) {
      if (control.id != move.id) continue;
      const Rect r = move.dialogUnits;
      control.x = r.left, control.y = r.top, control.cx = r.width(), control.cy = r.height();
      control.text = move.text;
    }
  }
  return {{LayoutPart::kMainDialog, status_panel::MainDialogTemplate()},
          {LayoutPart::kBackPanelCaptions, backPanel},
          {LayoutPart::kOlderDialog, status_panel::OlderDialogTemplate()},
          {LayoutPart::kAboutBox, status_panel::AboutDialogTemplate()}};
}

// Every text a control of `layout` can show: its own and those the panel puts there.
std::vector<std::wstring> texts_for(const Layout& layout, const ControlTemplate& control) {
  static const auto shown = shown_texts();
  std::vector<std::wstring> texts;
  if (!control.text.empty()) texts.push_back(control.text);
  const LayoutPart part = layout.part == LayoutPart::kBackPanelCaptions ? LayoutPart::kMainDialog : layout.part;
  if (auto it = shown.find({part, control.id}); control.id > 0 && it != shown.end())
    texts.insert(texts.end(), it->second.begin(), it->second.end());
  return texts;
}

// The width in dialog units from which `text` fits `control` on its height, or 0 when none in the dialog does.
int width_that_fits(const Layout& layout, ControlTemplate control, const std::wstring& text) {
  for (; control.x + control.cx <= layout.dialog.cx; ++control.cx)
    if (platform::ui::text_room(layout.dialog, control, text).fits()) return control.cx;
  return 0;
}

// The texts of `control` that do not fit it, with what they need.
std::vector<std::string> misfits(const Layout& layout, const ControlTemplate& control) {
  std::vector<std::string> found;
  for (const std::wstring& text : texts_for(layout, control)) {
    const auto room = platform::ui::text_room(layout.dialog, control, text);
    if (room.fits()) continue;
    found.push_back("control " + std::to_string(control.id) + " \"" + platform::codepage::wide_to_utf8(text) + "\" takes " +
                    std::to_string(room.needed_width) + "x" + std::to_string(room.needed_height) + " px in " +
                    std::to_string(room.width) + "x" + std::to_string(room.height) + "; fits from width " +
                    std::to_string(width_that_fits(layout, control, text)) + " (now " + std::to_string(control.cx) + ")");
  }
  return found;
}

const char* name_of(LayoutPart part) {
  switch (part) {
    case LayoutPart::kMainDialog: return "main dialog";
    case LayoutPart::kBackPanelCaptions: return "main dialog, back-panel captions";
    case LayoutPart::kOlderDialog: return "older dialog";
    case LayoutPart::kAboutBox: return "About box";
  }
  return "";
}

// Texts no layout correction can make whole: the control cannot grow without covering another.
// The backup caption needs 126 units from 18, past the value beside it at 143, and two lines would
// cross the bottom of its frame.
const std::vector<std::pair<LayoutPart, int>> kNoCorrection{
    {LayoutPart::kMainDialog, status_panel::IDC_BACKUP_CAPTION},
};

bool has_no_correction(LayoutPart part, int id) {
  return std::find(kNoCorrection.begin(), kNoCorrection.end(), std::make_pair(part, id)) != kNoCorrection.end();
}

TEST(TextRoom, EveryTextThePanelShowsFitsItsControl) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(name_of(layout.part));
    for (const ControlTemplate& control : layout.dialog.controls) {
      if (layout.part == LayoutPart::kBackPanelCaptions &&
          std::none_of(status_panel::BackPanelCaptions().begin(), status_panel::BackPanelCaptions().end(),
                       [&](const auto& move) { return move.id == control.id; }))
        continue;  // the rest of that layout is the main dialog's
      const auto found = misfits(layout, control);
      if (has_no_correction(layout.part, control.id)) {
        EXPECT_FALSE(found.empty()) << "control " << control.id << " fits now: take it off the list";
        continue;
      }
      for (const auto& misfit : found) ADD_FAILURE() << misfit;
    }
  }
}

Rect units_of(const ControlTemplate& c) { return {c.x, c.y, c.x + c.cx, c.y + c.cy}; }

bool contains(const Rect& outer, const Rect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool all_fit(const Layout& layout, const ControlTemplate& control) {
  const auto texts = texts_for(layout, control);
  return std::all_of(texts.begin(), texts.end(),
                     [&](const std::wstring& text) { return platform::ui::text_room(layout.dialog, control, text).fits(); });
}

TEST(TextRoom, EachCorrectionIsJustEnoughAndCoversNoOtherControl) {
  const auto all = layouts();
  for (const auto& correction : status_panel::LayoutCorrections()) {
    SCOPED_TRACE(std::string(name_of(correction.part)) + ", control " + std::to_string(correction.id));
    const Layout& layout = *std::find_if(all.begin(), all.end(), [&](const Layout& l) { return l.part == correction.part; });
    const auto& controls = layout.dialog.controls;
    const auto corrected = std::find_if(controls.begin(), controls.end(), [&](const auto& c) { return c.id == correction.id; });
    ASSERT_NE(corrected, controls.end());
    const Rect r = units_of(*corrected);
    EXPECT_EQ(r.width(), correction.cx);
    EXPECT_EQ(r.height(), correction.cy);
    EXPECT_TRUE(contains({0, 0, layout.dialog.cx, layout.dialog.cy}, r)) << "outside its dialog";
    for (const ControlTemplate& other : controls) {
      if (&other == &*corrected || contains(units_of(other), r)) continue;  // a frame around it
      EXPECT_FALSE(overlap(units_of(other), r)) << "covers control " << other.id << " \"" << platform::codepage::wide_to_utf8(other.text) << "\"";
    }
    EXPECT_TRUE(all_fit(layout, *corrected));
    ControlTemplate narrower = *corrected;
    --narrower.cx;
    EXPECT_FALSE(all_fit(layout, narrower)) << "one unit narrower is enough";
    ControlTemplate lower = *corrected;
    --lower.cy;
    EXPECT_FALSE(all_fit(layout, lower)) << "one unit lower is enough";
  }
}

}  // namespace

// The refresh of the main dialog on Qt's offscreen platform: registry, drives and disks in, label
// texts and colours, list cells and the two buttons out.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "panel_fixture.h"
#include "platform/disks.h"
#include "status_panel/alarm_thresholds.h"

namespace {

using namespace panel_testing;
using namespace status_panel;

// One registry value to put (or, with no value, to remove) before the refresh.
struct Value {
  // With no key, the value goes to the configuration key chosen by the case's kind: the Tamblor
  // LED key for kind 4, the LCD key for every other kind.
  const std::wstring* key;  // nullptr: the configuration key of the case's kind
  const wchar_t* name;
  // An empty optional removes the value, so it reads as missing.
  std::optional<DWORD> value;
};

// Each case names a label of a dialog of `kind`, together with the text and colour it must show
// after the registry changes and whether the alarm stop button is enabled.
struct LabelCase {
  const char* name;
  int kind;
  std::vector<Value> values;
  int label;
  const wchar_t* text;
  ColorRef color;
  bool alarm;  // the alarm stop is offered
};

// Only the case name is printed, so failure messages name the row instead of dumping the struct.
void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }

class RefreshLabelTest : public PanelTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(RefreshLabelTest, ShowsTheRowWithItsColourAndAlarm) {
  const LabelCase& c = GetParam();
  // Kind 4 needs its own key filled with normal readings, because the fixture fills only the LCD
  // key.
  const std::wstring config(c.kind == 4 ? tree::TamblorLedConfigKey.View() : tree::LcdConfigKey.View());
  if (c.kind == 4) PutNormalAppliance(config);
  // Values are applied in the listed order, so a later entry for the same name wins.
  for (const Value& v : c.values) {
    const std::wstring& key = v.key ? *v.key : config;
    if (v.value) Put(key, v.name, *v.value);
    else Remove(key, v.name);
  }
  // Open performs one refresh, so the labels checked below reflect the registry as just written.
  auto dialog = Open(c.kind);
  EXPECT_EQ(dialog->item(c.label).text(), c.text);
  EXPECT_EQ(dialog->item(c.label).text_color(), c.color);
  EXPECT_EQ(dialog->item(IDC_STOP_ALARM).enabled(), c.alarm);
}

// Naming the null key makes the rows of the table read as relative to their kind.
constexpr const std::wstring* kKind = nullptr;  // the configuration key of the kind

// Each case starts from the fixture's normal appliance and changes only what it lists. For
// example, with CpuTemp at 45, a full-speed temperature of 50 leaves a stopped fan unjudged, while
// 45 marks it red and offers the alarm. A missing temperature shows -1 as a red error, but a
// missing fan shows -1 uncoloured.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefreshLabelTest,
    ::testing::Values(
        LabelCase{"AllNormalCpuTemperature", 1, {}, IDC_CPU_TEMP, L"45 ℃", kWindowText, false},
        LabelCase{"AllNormalStatus", 1, {}, IDC_STATUS, L"正常", kWindowText, false},
        LabelCase{"CpuTempMissing", 1, {{kKind, L"CpuTemp", {}}}, IDC_CPU_TEMP, L"-1 ℃ 【エラー】", kRed, true},
        LabelCase{"CpuTempNoInformation", 1, {{kKind, L"CpuTempStatus", 11400}}, IDC_CPU_TEMP, L"情報なし",
                  kWindowText, false},
        LabelCase{"CpuTempReadingFailed", 1, {{kKind, L"CpuTempStatus", 11600}}, IDC_CPU_TEMP,
                  L"取得失敗 【警告】", kOrange, false},
        LabelCase{"CpuFanMissing", 1, {{kKind, L"CpuFan", {}}}, IDC_HW_ROW2, L"-1 回転", kWindowText, false},
        LabelCase{"CaseFanMissing", 1, {{kKind, L"SysFan", {}}}, IDC_HW_ROW4, L"-1 回転", kWindowText, false},
        LabelCase{"Kind5ChipsetHardwareErrorIsJudged", 5,
                  {{kKind, L"SystemTempStatus", 13500}, {kKind, L"SystemTemp", {}}}, IDC_HW_ROW2,
                  L"-1 ℃ 【エラー】", kRed, true},
        LabelCase{"Kind6ChipsetReadingFailed", 6, {{kKind, L"SystemTempStatus", 13600}}, IDC_HW_ROW2,
                  L"取得失敗 【警告】", kOrange, false},
        LabelCase{"Kind1SystemHardwareError", 1, {{kKind, L"SystemTempStatus", 13500}, {kKind, L"SystemTemp", {}}},
                  IDC_HW_ROW3, L"H/Wエラー 【エラー】", kRed, false},
        LabelCase{"Kind5BackPanelFanError", 5, {{kKind, L"SystemFanBpStatus", 16300}}, IDC_HW_ROW3, L"エラー", kRed,
                  false},
        LabelCase{"Kind5BackPanelTemperatureUnknown", 5, {{kKind, L"SystemTempBpStatus", 15400}}, IDC_HW_ROW4,
                  L"情報なし", kWindowText, false},
        LabelCase{"Kind1CoolCpuFanNotJudged", 1, {{kKind, L"CPUFanFullSpeedTemp", 50}, {kKind, L"CpuFan", 0}},
                  IDC_HW_ROW2, L"0 回転", kWindowText, false},
        LabelCase{"Kind4CoolCpuFanJudged", 4, {{kKind, L"CpuFan", 0}, {&kConfig, L"CPUFanFullSpeedTemp", 50}},
                  IDC_HW_ROW2, L"0 回転 【エラー】", kRed, true},
        LabelCase{"Kind1WarmCpuFanJudged", 1, {{kKind, L"CPUFanFullSpeedTemp", 45}, {kKind, L"CpuFan", 0}},
                  IDC_HW_ROW2, L"0 回転 【エラー】", kRed, true},
        LabelCase{"TemperatureAtWarning", 1, {{kKind, L"CpuTemp", 90}}, IDC_CPU_TEMP, L"90 ℃ 【警告】", kOrange,
                  false},
        LabelCase{"TemperatureAtError", 1, {{kKind, L"SystemTemp", 85}}, IDC_HW_ROW3, L"85 ℃ 【エラー】", kRed, true},
        LabelCase{"FanAtError", 1, {{kKind, L"SysFan", 100}}, IDC_HW_ROW4, L"100 回転 【エラー】", kRed, true},
        LabelCase{"FanAtWarning", 1, {{kKind, L"SysFan", 1000}}, IDC_HW_ROW4, L"1000 回転 【警告】", kOrange, false},
        LabelCase{"RaidInfoMissing", 1, {{&kWendrick, L"SRaidInfo", {}}}, IDC_RAID, L"正常", kWindowText, false},
        LabelCase{"RaidNormalFirst", 1, {{&kWendrick, L"SRaidInfo", 0x3}}, IDC_RAID, L"正常", kWindowText, false},
        LabelCase{"RaidError", 1, {{&kWendrick, L"SRaidInfo", 0x6}}, IDC_RAID, L"エラー", kRed, true},
        LabelCase{"RaidRebuilding", 1, {{&kWendrick, L"SRaidInfo", 0xC}}, IDC_RAID, L"修復中", kWindowText, false},
        LabelCase{"RaidAwaitingRebuild", 1, {{&kWendrick, L"SRaidInfo", 0x8}}, IDC_RAID, L"修復待ち", kOrange, true},
        LabelCase{"RaidNoInformation", 1, {{&kWendrick, L"SRaidInfo", 0x0}}, IDC_RAID, L"情報なし", kWindowText, false},
        LabelCase{"RaidInfoMissingFailsEveryDisk", 1, {{&kWendrick, L"SRaidInfo", {}}}, IDC_DISK4, L"HDD4: ×", kRed,
                  false},
        LabelCase{"FailureBitBeforeDiskInfo", 1, {{&kWendrick, L"SRaidInfo", 0x201}, {&kWendrick, L"DiskInfo", 0xD}},
                  IDC_DISK2, L"HDD2: ×", kRed, false},
        LabelCase{"DiskMissing", 1, {{&kWendrick, L"DiskInfo", 0xB}}, IDC_DISK3, L"HDD3: －", kWindowText, false},
        LabelCase{"VolumeMissing", 1, {{&kWendrick, L"VolumeInfo", 0xE}}, IDC_DISK1, L"HDD1: －", kWindowText, false},
        LabelCase{"DiskDetached", 1, {{&kWendrick, L"DetachInfo", 0x8}}, IDC_DISK4, L"HDD4: ×", kRed, false},
        LabelCase{"DiskSound", 1, {}, IDC_DISK1, L"HDD1: ○", kWindowText, false},
        LabelCase{"SystemWarning", 1, {{kKind, L"SystemStatus", 200}}, IDC_STATUS, L"警告あり", kOrange, false},
        LabelCase{"SystemError", 1, {{kKind, L"SystemStatus", 300}}, IDC_STATUS, L"エラーあり", kRed, false},
        LabelCase{"SystemStatusMissing", 1, {{kKind, L"SystemStatus", {}}}, IDC_STATUS, L"情報なし", kWindowText, false},
        LabelCase{"NoBackup", 1, {}, IDC_BACKUP, L"なし", kWindowText, false},
        LabelCase{"BackupDateUnreadable", 1, {{&kOskabel, L"BackupStatus", 1}}, IDC_BACKUP, L"1970/01/01 00:00",
                  kWindowText, false},
        LabelCase{"FailedBackupAlone", 1, {{&kOskabel, L"BackupStatus", 2}}, IDC_BACKUP, L"1970/01/01 00:00 【失敗】",
                  kRed, true},
        LabelCase{"AlarmSnoozedUntilAnHour", 1, {{&kWendrick, L"SRaidInfo", 0x2}, {kKind, L"LedSnoozeType", 0}},
                  IDC_RAID, L"エラー", kRed, true},
        LabelCase{"AlarmStopped", 1, {{&kWendrick, L"SRaidInfo", 0x2}, {kKind, L"LedSnoozeType", 1}}, IDC_RAID,
                  L"エラー", kRed, false},
        LabelCase{"AlarmNotSnoozed", 1, {{&kWendrick, L"SRaidInfo", 0x2}, {kKind, L"LedSnoozeType", 0xFFFFFFFF}},
                  IDC_RAID, L"エラー", kRed, true},
        LabelCase{"NoAlarmSnoozeIgnored", 1, {{kKind, L"LedSnoozeType", 0}}, IDC_RAID, L"正常", kWindowText, false},
        LabelCase{"NonEsataKindHasNoInformation", 1, {}, IDC_ESATA, L"情報なし", kWindowText, false},
        LabelCase{"Kind5NoEsataDisk", 5, {}, IDC_ESATA, L"接続されていません。", kWindowText, false}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

// Kind 4 reads a key nothing writes: every reading is missing.
TEST_F(PanelTest, AMissingConfigurationKeyShowsMissingReadings) {
  // Kind 4 reads the Tamblor LED key, which this test never fills. Temperatures show -1 as errors,
  // fans show -1 uncoloured, the status has no information, and the alarm stop is offered.
  auto dialog = Open(4);
  EXPECT_EQ(dialog->item(IDC_CPU_TEMP).text(), L"-1 ℃ 【エラー】");
  EXPECT_EQ(dialog->item(IDC_HW_ROW3).text(), L"-1 ℃ 【エラー】");
  EXPECT_EQ(dialog->item(IDC_HW_ROW2).text(), L"-1 回転");
  EXPECT_EQ(dialog->item(IDC_HW_ROW2).text_color(), kWindowText);
  EXPECT_EQ(dialog->item(IDC_STATUS).text(), L"情報なし");
  EXPECT_TRUE(dialog->item(IDC_STOP_ALARM).enabled());
  // The SMART list still has two rows, and columns two to five of the second row are all dashes.
  ASSERT_EQ(dialog->m_smartList.item_count(), 2);
  for (int column = 2; column <= 5; ++column) EXPECT_EQ(dialog->m_smartList.item_text(1, column), L"-") << column;
}

TEST_F(PanelTest, BackupDatesAreLocalTimesMinuteExact) {
  // Eight 16-bit fields. By the expected text, the third field is skipped and the fourth to sixth
  // give day, hour and minute, so the last two never show. With TZ set to UTC, the local time
  // equals the stored time.
  const std::array<std::uint16_t, 8> date = {2024, 5, 1, 6, 7, 8, 9, 10};
  foundation::RegHandle(kOskabel).SetBinary(L"LastBackupFailed", date.data(), sizeof date);
  // Status 2 shows the failure date, marked and red.
  Put(kOskabel, L"BackupStatus", 2);
  auto dialog = Open(1);
  EXPECT_EQ(dialog->item(IDC_BACKUP).text(), L"2024/05/06 07:08 【失敗】");

  // A year before 1900 falls back to 1970/01/01 00:00, and status 1 switches the label to the
  // success date.
  const std::array<std::uint16_t, 8> before1900 = {1899, 12, 0, 31, 23, 59, 59, 0};
  foundation::RegHandle(kOskabel).SetBinary(L"LastBackupSuccess", before1900.data(), sizeof before1900);
  Put(kOskabel, L"BackupStatus", 1);
  // A second refresh on the same dialog must reset the label's colour as well as its text.
  dialog->RefreshStatus();
  EXPECT_EQ(dialog->item(IDC_BACKUP).text(), L"1970/01/01 00:00");
  EXPECT_EQ(dialog->item(IDC_BACKUP).text_color(), kWindowText) << "the red of the failure is reset";

  // Month 13 leaves the label empty rather than falling back to the epoch.
  const std::array<std::uint16_t, 8> badMonth = {2024, 13, 0, 1, 0, 0, 0, 0};
  foundation::RegHandle(kOskabel).SetBinary(L"LastBackupSuccess", badMonth.data(), sizeof badMonth);
  dialog->RefreshStatus();
  EXPECT_EQ(dialog->item(IDC_BACKUP).text(), L"");
}

// Kind 3 shows two disks: the third and fourth labels are blanked and the SMART list has two rows,
// the first taking HDDTemp_0.
TEST_F(PanelTest, TwoDiskKindsLeaveTheLastLabelsEmpty) {
  Put(kConfig, L"HDDTemp_0", 41);
  Put(kConfig, L"HDDTemp_2", 42);
  auto dialog = Open(3);
  EXPECT_EQ(dialog->item(IDC_DISK2).text(), L"HDD2: ○");
  EXPECT_EQ(dialog->item(IDC_DISK3).text(), L"");
  EXPECT_EQ(dialog->item(IDC_DISK4).text(), L"");
  ASSERT_EQ(dialog->m_smartList.item_count(), 2);
  EXPECT_EQ(dialog->m_smartList.item_text(0, 2), L"41 ℃");
}

TEST_F(PanelTest, TheTamblorTreeNumbersDisksFromZero) {
  // Deleting the probe key makes the machine read as not Orvika, so the disk values must be
  // written under the Tamblor Wendrick key.
  platform::registry::delete_key_tree(platform::registry::Root::kLocalMachine, tree::MakerProbeKey.View(),
                                      platform::registry::kKeyWow64_64Key);
  ASSERT_FALSE(foundation::RegHandle::IsOrvikaModel());
  for (auto [name, value] : {std::pair{L"SRaidInfo", 0x1u}, {L"DiskInfo", 0xFu}, {L"VolumeInfo", 0xFu}, {L"DetachInfo", 0x0u}})
    Put(tree::WendrickKey.tamblor.View(), name, value);
  auto dialog = Open(1);
  // On this tree, labels one to four read HDD0 to HDD3, and the first SMART row is named HDD0.
  EXPECT_EQ(dialog->item(IDC_DISK1).text(), L"HDD0: ○");
  EXPECT_EQ(dialog->item(IDC_DISK4).text(), L"HDD3: ○");
  EXPECT_EQ(dialog->m_smartList.item_text(0, 1), L"HDD0");
}

// With TEMPParam at 50 and TEMPParam2 at 55, a temperature of 49 is plain, 50 gets the warning
// mark, and 55 gets the error mark in red, so each limit counts as reached at equality.
TEST_F(PanelTest, TheSmartListMarksTemperaturesAndShowsMissingCountsAsDashes) {
  Put(kTempChk, L"TEMPParam", 50);
  Put(kTempChk, L"TEMPParam2", 55);
  for (auto [name, value] : {std::pair{L"HDDTemp_0", 49u}, {L"HDDTemp_1", 50u}, {L"HDDTemp_2", 55u},
                             {L"HDD05_0", 0u}, {L"HDDC5_0", 3u}, {L"HDDC6_0", 0xFFFFFFFEu}})
    Put(kConfig, name, value);
  auto dialog = Open(1);
  auto& list = dialog->m_smartList;
  ASSERT_EQ(list.item_count(), 4);
  const std::vector<std::wstring> row0 = {list.item_text(0, 1), list.item_text(0, 2), list.item_text(0, 3),
                                          list.item_text(0, 4), list.item_text(0, 5)};
  // Count cells show the stored value, and 0xFFFFFFFE prints as -2, so they read as signed.
  EXPECT_EQ(row0, (std::vector<std::wstring>{L"HDD1", L"49 ℃", L"0", L"3", L"-2"}));
  EXPECT_EQ(list.item_text(1, 2), L"50 ℃ 【警告】");
  EXPECT_EQ(list.item_text(2, 2), L"55 ℃ 【エラー】");
  EXPECT_EQ(list.cell_text_color(2, 2), kRed);
  // The fourth disk has no values at all, so both its temperature and its first count show dashes.
  EXPECT_EQ(list.item_text(3, 2), L"-");
  EXPECT_EQ(list.item_text(3, 3), L"-");
  EXPECT_TRUE(dialog->item(IDC_STOP_ALARM).enabled()) << "a disk at its error temperature is an alarm";
}

// ---- The capacity list ------------------------------------------------------------------------

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

struct ThresholdCase {
  const char* name;
  // This is DiskCapacityD before the refresh; with none, the key exists but is empty.
  std::optional<DWORD> stored;
  DWORD after;  // the stored value after the refresh
};

void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << c.name; }

class FreeSpaceThresholdTest : public PanelTest, public ::testing::WithParamInterface<ThresholdCase> {};

// 29.0 % free: marked against 30, not against 28.
TEST_P(FreeSpaceThresholdTest, OutOfRangeThresholdsBecomeThirtyAndAreWrittenBack) {
  // Drive D is 29 % free. An out-of-range or missing threshold becomes 30 and is written back. The
  // warning appears when the threshold is 29 or more, so 30 marks the drive and 28 does not.
  const ThresholdCase& c = GetParam();
  AddFixedDrive('d', 100 * kGiB, 29 * kGiB);
  if (c.stored) Put(kDiskCapa, L"DiskCapacityD", *c.stored);
  else testing_support::make_key(kDiskCapa);
  auto dialog = Open(1);
  EXPECT_EQ(testing_support::get_dword(kDiskCapa, L"DiskCapacityD"), c.after);
  const bool marked = c.after >= 29;
  EXPECT_EQ(dialog->m_capacityList.item_text(0, 2), marked ? L"29.00 GB 【警告】" : L"29.00 GB");
}

// The cases show 0 and 31 rejected and a missing value treated the same, all becoming 30, while 28
// and 30 are kept.
INSTANTIATE_TEST_SUITE_P(Thresholds, FreeSpaceThresholdTest,
                         ::testing::Values(ThresholdCase{"Zero", 0u, 30}, ThresholdCase{"ThirtyOne", 31u, 30},
                                           ThresholdCase{"Missing", std::nullopt, 30},
                                           ThresholdCase{"Thirty", 30u, 30}, ThresholdCase{"TwentyEight", 28u, 28}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& info) {
                           // Each instance is named after its case.
                           return std::string(info.param.name);
                         });

TEST_F(PanelTest, TheCapacityListJudgesTheWholePercentOfWatchedDrives) {
  // Percentages are judged whole: C at 20.7 % counts as 20, meets its threshold of 20 and is
  // marked, while D at 21.0 % stays plain.
  AddFixedDrive('c', 1000 * kGiB, 207 * kGiB);  // 20.7 %
  AddFixedDrive('d', 1000 * kGiB, 210 * kGiB);  // 21.0 %
  AddFixedDrive('e', 1000 * kGiB + 5 * 1024 * 1024, 100 * kGiB);  // 9.99 %, not watched
  // SearchDrive 0x3 watches C and D but not E, so E is listed without a mark even though its free
  // share is under 20 %.
  Put(kDiskCapa, L"SearchDrive", 0x3);
  for (const wchar_t* name : {L"DiskCapacityC", L"DiskCapacityD", L"DiskCapacityE"}) Put(kDiskCapa, name, 20);
  auto dialog = Open(1);
  auto& list = dialog->m_capacityList;
  ASSERT_EQ(list.item_count(), 3);
  const std::vector<std::wstring> row0 = {list.item_text(0, 0), list.item_text(0, 1), list.item_text(0, 2),
                                          list.item_text(0, 3), list.item_text(0, 4)};
  // The columns are an empty first cell, then the drive, free space, total and used share; 79.30
  // is 100 minus 20.70.
  EXPECT_EQ(row0, (std::vector<std::wstring>{L"", L"C:", L"207.00 GB 【警告】", L"1000.00 GB", L"79.30 %"}));
  EXPECT_EQ(list.cell_text_color(0, 2), kOrange);
  EXPECT_EQ(list.item_text(1, 2), L"210.00 GB");
  EXPECT_EQ(list.item_text(2, 1), L"E:");
  EXPECT_EQ(list.item_text(2, 2), L"100.00 GB");
  EXPECT_EQ(list.item_text(2, 3), L"1000.01 GB") << "the total is rounded up from half a hundredth";
  EXPECT_FALSE(dialog->item(IDC_STOP_ALARM).enabled()) << "free space is never an alarm";

  // With SearchDrive removed, every drive is watched, so E, at 9.99 % free against 20, now gets
  // the warning.
  Remove(kDiskCapa, L"SearchDrive");  // every drive watched
  dialog->RefreshStatus();
  ASSERT_EQ(list.item_count(), 3);
  EXPECT_EQ(list.item_text(2, 2), L"100.00 GB 【警告】");
}

// ---- The eSATA row ----------------------------------------------------------------------------

TEST_F(PanelTest, AnAttachedEsataDiskEnablesTheEject) {
  // A kind-5 dialog sees this simulated disk as an attached eSATA disk and enables the eject
  // button.
  platform::disks::SimulatedDisk disk;
  disk.drive = 1;
  disk.location = L"Bus Number 1, Target Id 0, LUN 0";
  disk.friendly_name = L"eSATA Disk";
  ASSERT_EQ(platform::disks::save_simulated_disk(disk), platform::kErrorSuccess);
  auto dialog = Open(5);
  EXPECT_EQ(dialog->item(IDC_ESATA).text(), L"接続されています。");
  EXPECT_TRUE(dialog->item(IDC_REMOVE).enabled());

  // Once the disk is held for eject, the next refresh shows it as not connected and disables the
  // button.
  disk.held_for_eject = true;
  ASSERT_EQ(platform::disks::save_simulated_disk(disk), platform::kErrorSuccess);
  dialog->RefreshStatus();
  EXPECT_EQ(dialog->item(IDC_ESATA).text(), L"接続されていません。");
  EXPECT_FALSE(dialog->item(IDC_REMOVE).enabled());
}

}  // namespace

// The main dialog of every model kind with each row at its longest text and the alarm on: what the
// rows say, and a screenshot of each for a person to look at.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <string>

#include "panel_fixture.h"

namespace {

using namespace panel_testing;
using namespace status_panel;

struct WorstCase {
  const char* name;
  int kind;
  const wchar_t* row2;  // CPU fan, or the chipset temperature of the back-panel kinds
  const wchar_t* row3;  // chipset temperature, or the back-panel fan
  const wchar_t* esata;
};

void PrintTo(const WorstCase& c, std::ostream* out) { *out << c.name; }

class WorstCaseTest : public PanelTest, public ::testing::WithParamInterface<WorstCase> {
 protected:
  // The longest text of every row: the hottest temperatures, 32-bit fan readings below a limit of
  // -1, a hardware error, failed disks, a failed backup, a nearly full drive.
  void PutWorstAppliance(int kind) {
    const std::wstring config(kind == 4 ? tree::TamblorLedConfigKey.View() : tree::LcdConfigKey.View());
    if (kind == 4) PutNormalAppliance(config);
    for (auto [name, value] : {std::pair{L"CpuTemp", 255u}, {L"CpuFan", 0x80000000u}, {L"SystemTemp", 255u},
                               {L"SystemTempStatus", 13500u}, {L"SysFan", 0x80000000u}, {L"SystemStatus", 300u},
                               {L"SystemTempBpStatus", 15400u}, {L"SystemFanBpStatus", 16400u},
                               {L"LedSnoozeType", 0u}})
      Put(config, name, value);
    // A stored -1 reads as missing, so the highest limit that holds is one below it.
    for (const wchar_t* limit : {L"CpuFanErr", L"SysFanErr"}) Put(kConfig, limit, 0xFFFFFFFE);
    for (int slot = 0; slot < 4; ++slot) {
      const std::wstring n = std::to_wstring(slot);
      for (auto [name, value] : {std::pair{L"HDDTemp_", 255u}, {L"HDD05_", 0x7FFFFFFFu}, {L"HDDC5_", 0x7FFFFFFFu},
                                 {L"HDDC6_", 0x7FFFFFFFu}})
        Put(config, name + n, value);
    }
    // Waiting for rebuild, with the first and last disks failed and the second missing.
    for (auto [name, value] : {std::pair{L"SRaidInfo", 0x8u | 0x20u | 0x20000u}, {L"DiskInfo", 0xDu}})
      Put(kWendrick, name, value);
    const std::array<std::uint16_t, 8> failed = {2026, 12, 4, 31, 23, 58, 0, 0};
    foundation::RegHandle(kOskabel).SetBinary(L"LastBackupFailed", failed.data(), sizeof failed);
    Put(kOskabel, L"BackupStatus", 2);
    Put(std::wstring(tree::MarrowickKey.Choose(true)), L"AutoScanConfig", 1);
    AddFixedDrive('c', 1000 * kGiB, 15 * kGiB);
    AddFixedDrive('d', 4000 * kGiB, 3999 * kGiB);
  }

  static constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
};

TEST_P(WorstCaseTest, ShowsEveryRowAtItsLongest) {
  const WorstCase& c = GetParam();
  testing_support::make_key(tree::MarrowickKey.Choose(true));
  PutWorstAppliance(c.kind);
  auto dialog = Open(c.kind);
  EXPECT_EQ(dialog->item(IDC_AUTO_RESCAN).text(), L"自動再スキャン【無効】");
  EXPECT_EQ(dialog->item(IDC_STATUS).text(), L"エラーあり");
  EXPECT_EQ(dialog->item(IDC_CPU_TEMP).text(), L"255 ℃ 【エラー】");
  EXPECT_EQ(dialog->item(IDC_HW_ROW2).text(), c.row2);
  EXPECT_EQ(dialog->item(IDC_HW_ROW3).text(), c.row3);
  EXPECT_EQ(dialog->item(IDC_RAID).text(), L"修復待ち");
  EXPECT_EQ(dialog->item(IDC_DISK1).text(), L"HDD1: ×");
  EXPECT_EQ(dialog->item(IDC_DISK2).text(), L"HDD2: －");
  EXPECT_EQ(dialog->item(IDC_BACKUP).text(), L"2026/12/31 23:58 【失敗】");
  EXPECT_EQ(dialog->item(IDC_ESATA).text(), c.esata);
  EXPECT_TRUE(dialog->item(IDC_STOP_ALARM).enabled());

  dialog->show();
  platform::ui::process_events();
  const auto dir = std::filesystem::path(SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(dialog->save_screenshot(dir / ("main_dialog_kind" + std::to_string(c.kind) + "_worst.png")));
}

constexpr const wchar_t* kWidestFan = L"-2147483648 回転 【エラー】";
constexpr const wchar_t* kHardwareError = L"H/Wエラー 【エラー】";

INSTANTIATE_TEST_SUITE_P(
    Kinds, WorstCaseTest,
    ::testing::Values(WorstCase{"Kind1", 1, kWidestFan, kHardwareError, L"情報なし"},
                      WorstCase{"Kind2", 2, kWidestFan, kHardwareError, L"情報なし"},
                      WorstCase{"Kind3", 3, kWidestFan, kHardwareError, L"情報なし"},
                      WorstCase{"Kind4", 4, kWidestFan, kHardwareError, L"情報なし"},
                      WorstCase{"Kind5", 5, L"255 ℃ 【エラー】", L"情報なし", L"接続されていません。"},
                      WorstCase{"Kind6", 6, L"255 ℃ 【エラー】", L"情報なし", L"接続されていません。"}),
    [](const ::testing::TestParamInfo<WorstCase>& info) { return std::string(info.param.name); });

}  // namespace

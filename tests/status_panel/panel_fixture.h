#pragma once
// The fixture of the main dialog's refresh and command tests: a fresh machine on the ORVIKA tree
// with a normal appliance in the registry, Qt offscreen, the 4000 ms waits shortened, local time UTC.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "offscreen_ui.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "registry_values.h"
#include "status_panel/control_text_colors.h"
#include "status_panel/marrowick_dlg_2bay.h"
#include "status_panel/resources.h"
#include "temp_machine.h"

namespace panel_testing {

namespace tree = foundation::MakerTree;
using platform::DWORD;
using status_panel::ColorRef;
using status_panel::CMarrowickDlg2Bay;

inline constexpr ColorRef kWindowText = 0x000000;
inline constexpr ColorRef kOrange = status_panel::kColorWarning;
inline constexpr ColorRef kRed = status_panel::kColorError;

inline const std::wstring kConfig{tree::LcdConfigKey.View()};
inline const std::wstring kWendrick{tree::WendrickKey.orvika.View()};
inline const std::wstring kOskabel{tree::OskabelKey.orvika.View()};
inline const std::wstring kDiskCapa{tree::DiskCapaKey.orvika.View()};
inline const std::wstring kTempChk{tree::TempChkKey.orvika.View()};

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::time::set_scale(1000);  // the 4000 ms wait after the notification takes 4 ms
    testing_support::make_key(tree::MakerProbeKey.View());
    PutNormalAppliance(kConfig);
  }
  ~PanelTest() override {
    platform::time::set_scale(1);
    for (auto& entry : status_panel::ControlTextColors) entry.color = kWindowText;
  }

  // Every reading normal, no backup, a sound array of four disks.
  static void PutNormalAppliance(std::wstring_view config) {
    for (auto [name, value] : {std::pair{L"CpuTemp", 45u}, {L"CpuTempStatus", 11100u}, {L"CpuFan", 3000u},
                               {L"CpuFanStatus", 12100u}, {L"SystemTemp", 40u}, {L"SystemTempStatus", 13100u},
                               {L"SysFan", 2500u}, {L"SysFanStatus", 14100u}, {L"SystemTempBpStatus", 15100u},
                               {L"SystemFanBpStatus", 16100u}, {L"SystemStatus", 100u}})
      Put(config, name, value);
    for (auto [name, value] : {std::pair{L"SRaidInfo", 0x1u}, {L"DiskInfo", 0xFu}, {L"VolumeInfo", 0xFu},
                               {L"DetachInfo", 0x0u}})
      Put(kWendrick, name, value);
    testing_support::make_key(kOskabel);
  }

  static void Put(std::wstring_view key, std::wstring_view name, DWORD value) {
    testing_support::put_dword(key, name, value);
  }
  // A value that reads as missing; nothing stored.
  static void Remove(std::wstring_view key, std::wstring_view name) {
    foundation::RegHandle(key).DeleteValue(name);
  }

  // A dialog of `kind`, built and initialised (one refresh done) but not shown.
  std::unique_ptr<CMarrowickDlg2Bay> Open(int kind) {
    auto dialog = std::make_unique<CMarrowickDlg2Bay>();
    dialog->m_title = L"NAS ステータスパネル";
    dialog->m_modelKind = kind;
    EXPECT_TRUE(dialog->create());
    return dialog;
  }

  // A fixed drive `letter` of `total` bytes with `free` of them free.
  void AddFixedDrive(char letter, std::uint64_t total, std::uint64_t free) {
    const auto target = machine_.root() / (std::string("drive_") + letter);
    std::filesystem::create_directories(target);
    ASSERT_TRUE(platform::files::map_drive(letter, target));
    platform::drives::SimulatedDrive drive;
    drive.letter = letter;
    drive.space = platform::drives::DiskSpace{free, total, free};
    ASSERT_EQ(platform::drives::save_simulated_drive(drive), platform::kErrorSuccess);
  }

  testing_support::TempMachine machine_;
};

}  // namespace panel_testing

// The main dialog's commands on Qt's offscreen platform: the rescan and the automatic rescan's
// timing on a fake clock, the menu switch, the alarm stop's snooze key, the settings tools and
// the eject's messages.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "daemon.h"
#include "panel_fixture.h"
#include "platform/disks.h"
#include "platform/ui.h"

namespace {

using namespace panel_testing;
using namespace status_panel;
namespace ui = platform::ui;
using namespace std::chrono_literals;

// ---- The rescan -------------------------------------------------------------------------------

TEST_F(PanelTest, ARescanReenablesRescanAndCloseAndLeavesTheAlarmStopToTheRefresh) {
  auto dialog = Open(5);
  // The eject button starts disabled because the machine has no eSATA disk.
  ASSERT_FALSE(dialog->item(IDC_REMOVE).enabled());
  // The button is forced on so the test can see the refresh after the rescan turn it off again.
  dialog->item(IDC_REMOVE).enable(true);
  // The status is written after the dialog has opened, so the changed status text below can only
  // come from the rescan re-reading it.
  Put(kConfig, L"SystemStatus", 300);
  ASSERT_TRUE(dialog->item(IDC_RESCAN).click());
  EXPECT_EQ(dialog->item(IDC_STATUS).text(), L"エラーあり");
  EXPECT_TRUE(dialog->item(IDC_RESCAN).enabled());
  EXPECT_TRUE(dialog->item(IDC_CLOSE).enabled());
  EXPECT_FALSE(dialog->item(IDC_STOP_ALARM).enabled()) << "no alarm";
  EXPECT_FALSE(dialog->item(IDC_REMOVE).enabled()) << "the refresh finds no eSATA disk";
  // The wait cursor shown during the rescan has to be gone once the handler returns.
  EXPECT_FALSE(ui::wait_cursor_shown());

  // This SRaidInfo value makes the refresh enable the alarm stop. The handler is called directly
  // here instead of through a click.
  Put(kWendrick, L"SRaidInfo", 0x2);
  dialog->OnBnClickedRescan();
  EXPECT_TRUE(dialog->item(IDC_STOP_ALARM).enabled());
}

// Rescans take `rescanMs` of the fake clock: a helper thread moves the clock on by that much
// whenever the dialog's thread sleeps in one. The timer ticks once a second after each handler.
class RescanTimingTest : public PanelTest {
 protected:
  // The dialog is opened before the fake clock is installed. scoped_ then points the platform's
  // clock at clock_. The helper waits at most 50 ms at a time for a sleeper, so it notices a stop
  // request quickly. rescanMs_ is atomic because the test writes it while this thread reads it.
  void SetUp() override {
    dialog_ = Open(1);
    clock_.emplace();
    scoped_.emplace(*clock_);
    advancer_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested())
        if (clock_->await_waiter(50ms)) clock_->advance(std::chrono::milliseconds(rescanMs_.load()));
    });
  }
  void TearDown() override {
    // Stopping and joining here ends the helper's use of clock_ and dialog_ before the fixture's
    // members are destroyed.
    advancer_.request_stop();
    advancer_.join();
  }

  // The clock's time at the start of each automatic rescan during `ticks` ticks.
  std::vector<std::uint64_t> Tick(int ticks) {
    // Each tick moves the clock by 1 s before OnTimer runs. A rescan adds rescanMs_ more through
    // the helper. A changed m_rescanStartClock marks a tick in which an automatic rescan started.
    std::vector<std::uint64_t> starts;
    for (int i = 0; i < ticks; ++i) {
      clock_->advance(1s);
      const std::uint64_t before = dialog_->m_rescanStartClock;
      dialog_->OnTimer(CMarrowickDlg2Bay::kTimerId);
      if (dialog_->m_rescanStartClock != before) starts.push_back(dialog_->m_rescanStartClock);
    }
    return starts;
  }

  std::unique_ptr<CMarrowickDlg2Bay> dialog_;
  std::optional<platform::time::FakeClock> clock_;
  std::optional<platform::time::ScopedFakeClock> scoped_;
  std::atomic<int> rescanMs_{6000};
  std::jthread advancer_;
};

TEST_F(RescanTimingTest, SixSecondRescansStartEveryThirtySeconds) {
  // The first start comes after 30 ticks, at 30000. A 6 s rescan then shortens the wait to 24
  // ticks, so the starts are 6000 + 24000 = 30000 apart. That gives 30000, 60000, 90000 and 120000
  // within 30 + 3 × 24 = 102 of the 120 ticks.
  const std::vector<std::uint64_t> starts = Tick(120);
  ASSERT_GE(starts.size(), 4u);
  EXPECT_EQ(starts[0], 30000u) << "the first after a full period";
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 30000u) << i;
  EXPECT_EQ(dialog_->m_lastRescanSeconds, 6);
}

TEST_F(RescanTimingTest, ARescanOfThirtyOneSecondsResetsTheCountAndTheDuration) {
  // A 31 s rescan runs past the whole 30 s period. It then counts as zero seconds, and the tick
  // count starts again from zero.
  rescanMs_ = 31000;
  std::vector<std::uint64_t> starts = Tick(30);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(dialog_->m_lastRescanSeconds, 0);
  EXPECT_EQ(dialog_->m_tickCount, 0);
  rescanMs_ = 6000;
  // The long rescan started at 30000 and ended at 61000. The next one is expected 30 full ticks
  // later, at 91000.
  const std::uint64_t end = dialog_->m_rescanEndClock;
  starts = Tick(30);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0] - end, 30000u) << "30 ticks after the long one ended";
}

TEST_F(RescanTimingTest, AManualRescanNearADueOnePostponesIt) {
  // Three ticks before a rescan that is due after 30 − 2 = 28 ticks.
  dialog_->m_tickCount = 27;
  dialog_->m_lastRescanSeconds = 2;
  dialog_->OnBnClickedRescan();
  EXPECT_EQ(dialog_->m_tickCount, 0);
  // This reads the fake clock, because scoped_ is still installed.
  const std::uint64_t manualEnd = platform::time::tick_count64();
  const std::vector<std::uint64_t> starts = Tick(40);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0] - manualEnd, 28000u) << "a full period of 30 - 2 ticks, not the one tick left";
}

TEST_F(RescanTimingTest, NoTicksCountWhileAutomaticRescanIsOff) {
  // While automatic rescan is off, the timer neither counts ticks nor starts rescans over 70
  // ticks.
  dialog_->OnAutoRescanDisable();
  EXPECT_TRUE(Tick(70).empty());
  EXPECT_EQ(dialog_->m_tickCount, 0);
}

// ---- The automatic rescan switch ---------------------------------------------------------------

TEST_F(PanelTest, SwitchingOffWritesOneAndRelabelsWithoutARescan) {
  const std::wstring marrowick(tree::MarrowickKey.orvika.View());
  // A stored value of 2 already opens the dialog with automatic rescan switched off, as asserted
  // below.
  Put(marrowick, L"AutoScanConfig", 2);
  auto dialog = Open(1);
  ASSERT_NE(dialog->m_autoRescanOff, 0);
  dialog->m_tickCount = 12;
  // The status changes before the switch, so an unchanged status text below proves that switching
  // off did not rescan.
  Put(kConfig, L"SystemStatus", 300);
  ASSERT_TRUE(dialog->choose_menu_item(ID_AUTO_RESCAN_DISABLE));
  EXPECT_EQ(testing_support::get_dword(marrowick, L"AutoScanConfig"), 1u);
  EXPECT_EQ(dialog->item(IDC_AUTO_RESCAN).text(), L"自動再スキャン【無効】");
  EXPECT_EQ(dialog->menu_item_checked(ID_AUTO_RESCAN_DISABLE), true);
  EXPECT_EQ(dialog->menu_item_checked(ID_AUTO_RESCAN_ENABLE), false);
  // Switching off clears the tick count, so switching on later starts a full period.
  EXPECT_EQ(dialog->m_tickCount, 0);
  EXPECT_EQ(dialog->item(IDC_STATUS).text(), L"正常") << "no rescan";

  ASSERT_TRUE(dialog->choose_menu_item(ID_AUTO_RESCAN_ENABLE));
  EXPECT_EQ(testing_support::get_dword(marrowick, L"AutoScanConfig"), 0u);
  EXPECT_EQ(dialog->item(IDC_AUTO_RESCAN).text(), L"自動再スキャン【有効】");
  EXPECT_EQ(dialog->menu_item_checked(ID_AUTO_RESCAN_ENABLE), true);
  // Switching on writes 0 and rescans at once, which picks up the status written before.
  EXPECT_EQ(dialog->item(IDC_STATUS).text(), L"エラーあり") << "switching on rescans at once";
}

TEST_F(PanelTest, SwitchingOnWhileOnDoesNothing) {
  const std::wstring marrowick(tree::MarrowickKey.orvika.View());
  // The key exists without AutoScanConfig, and the dialog treats this as switched on.
  testing_support::make_key(marrowick);
  auto dialog = Open(1);
  Put(kConfig, L"SystemStatus", 300);
  ASSERT_TRUE(dialog->choose_menu_item(ID_AUTO_RESCAN_ENABLE));
  // Choosing the item that is already on writes no value and does not rescan.
  EXPECT_EQ(testing_support::get_dword(marrowick, L"AutoScanConfig"), std::nullopt);
  EXPECT_EQ(dialog->item(IDC_STATUS).text(), L"正常");
}

// ---- The alarm stop ----------------------------------------------------------------------------

struct SnoozeKeyCase {
  const char* name;
  bool orvika;
  bool lcdKeyExists;  // the second maker's LCD key
  // The key expected to receive LedSnoozeType for this case.
  std::wstring_view written;
};

void PrintTo(const SnoozeKeyCase& c, std::ostream* out) { *out << c.name; }

class AlarmStopTest : public PanelTest, public ::testing::WithParamInterface<SnoozeKeyCase> {};

TEST_P(AlarmStopTest, WritesTheSnoozeIntoTheKeyOfTheTreeAndKeepsTheButtonDisabled) {
  const SnoozeKeyCase& c = GetParam();
  // Without the probe key, the dialog uses the tamblor tree's keys.
  if (!c.orvika)
    platform::registry::delete_key_tree(platform::registry::Root::kLocalMachine, tree::MakerProbeKey.View(),
                                        platform::registry::kKeyWow64_64Key);
  // The RAID value sits in the Wendrick key of the chosen tree and makes the alarm stop button
  // available.
  Put(tree::WendrickKey.Choose(c.orvika), L"SRaidInfo", 0x2);
  // The LED key always exists. The cases show that on the tamblor tree the LCD key gets the snooze
  // when it exists, and the LED key only when it does not.
  testing_support::make_key(tree::TamblorLedConfigKey.View());
  if (c.lcdKeyExists) testing_support::make_key(tree::TamblorLcdConfigKey.View());
  auto dialog = Open(1);
  ASSERT_TRUE(dialog->item(IDC_STOP_ALARM).enabled());
  ASSERT_TRUE(dialog->item(IDC_STOP_ALARM).click());
  EXPECT_EQ(testing_support::get_dword(c.written, L"LedSnoozeType"), 1u);
  // The button is disabled by the refresh reading the snooze back, not by the click itself.
  EXPECT_FALSE(dialog->item(IDC_STOP_ALARM).enabled()) << "the refresh reads the snooze back";
  EXPECT_TRUE(dialog->item(IDC_RESCAN).enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Trees, AlarmStopTest,
    ::testing::Values(SnoozeKeyCase{"Orvika", true, true, tree::LcdConfigKey.View()},
                      SnoozeKeyCase{"TamblorWithLcdKey", false, true, tree::TamblorLcdConfigKey.View()},
                      SnoozeKeyCase{"TamblorLedKeyOnly", false, false, tree::TamblorLedConfigKey.View()}),
    [](const ::testing::TestParamInfo<SnoozeKeyCase>& info) { return std::string(info.param.name); });

// ---- The settings tools -----------------------------------------------------------------------

class SettingsToolTest : public PanelTest {
 protected:
  // The folder the dialog starts the tools from, under this test's machine root.
  std::filesystem::path ProductFolder() const {
    return machine_.root() / "drive_c" / "Windows" / "SysWOW64" / "Vorlane";
  }
  void Place(const char* tool) {
    // Drive C must exist before folders are created under it.
    platform::files::ensure_drive_c();
    std::filesystem::create_directories(ProductFolder());
    // Each copied program writes its command line into a .log file next to itself, which Started
    // reads back.
    std::filesystem::copy_file(SETTINGS_TOOL_STAND_IN, ProductFolder() / tool);
  }
  std::string Started(const char* tool) const {
    // The log stays empty until the started tool has run, so the tests poll it with eventually.
    return testing_support::read_file(ProductFolder() / (std::string(tool) + ".log"));
  }
};

TEST_F(SettingsToolTest, TheButtonsStartTheToolsWithTheirCommandLines) {
  Place("Hannock.exe");
  Place("Pirrow.exe");
  auto dialog = Open(1);
  ASSERT_TRUE(dialog->item(IDC_RAID_BUILDER).click());
  ASSERT_TRUE(dialog->item(IDC_DISK_CAPACITY_SETTINGS).click());
  EXPECT_TRUE(testing_support::eventually([&] { return !Started("Hannock.exe").empty(); }));
  EXPECT_TRUE(testing_support::eventually([&] { return !Started("Pirrow.exe").empty(); }));
  EXPECT_EQ(Started("Hannock.exe"), "Hannock.exe\n");
  // Only the disk capacity tool is given a tab argument.
  EXPECT_EQ(Started("Pirrow.exe"), "Pirrow.exe /TAB_FREECAPA\n");
}

TEST_F(SettingsToolTest, AMissingToolIsPassedOverInSilence) {
  Place("Hannock.exe");
  // The folder exists but holds no Pirrow.exe, so the capacity button's start fails.
  std::filesystem::create_directories(ProductFolder());
  auto dialog = Open(1);
  ASSERT_TRUE(dialog->item(IDC_DISK_CAPACITY_SETTINGS).click());
  ASSERT_TRUE(dialog->item(IDC_RAID_BUILDER).click());
  EXPECT_TRUE(testing_support::eventually([&] { return !Started("Hannock.exe").empty(); }));
  // No log appears, and the button that failed stays enabled.
  EXPECT_FALSE(std::filesystem::exists(ProductFolder() / "Pirrow.exe.log"));
  EXPECT_TRUE(dialog->item(IDC_DISK_CAPACITY_SETTINGS).enabled());
}

// ---- The eject --------------------------------------------------------------------------------

class RecordedBoxes final : public ui::MessageBoxes {
 public:
  // The box holds a reference to the test's pointer so that, while a message is shown, it can
  // record whether the eject button is enabled. It answers every message with OK.
  explicit RecordedBoxes(CMarrowickDlg2Bay*& dialog) : dialog_(dialog) {}
  int show(const ui::MessageBoxRequest& request) override {
    shown.push_back(request);
    ejectEnabledWhileShown.push_back(dialog_->item(IDC_REMOVE).enabled());
    return ui::kIdOk;
  }
  std::vector<ui::MessageBoxRequest> shown;
  std::vector<bool> ejectEnabledWhileShown;

 private:
  CMarrowickDlg2Bay*& dialog_;
};

struct EjectCase {
  const char* name;
  // For a disk that exists, the flag says whether the eject is vetoed.
  std::optional<bool> vetoes;  // nothing: no disk attached
  std::wstring text;
  unsigned icon;
  bool enabledAfter;
};

void PrintTo(const EjectCase& c, std::ostream* out) { *out << c.name; }

class EjectTest : public PanelTest, public ::testing::WithParamInterface<EjectCase> {};

TEST_P(EjectTest, ShowsTheMessageOfTheResult) {
  const EjectCase& c = GetParam();
  // The disk sits on the bus 1 location text that the eSATA lookup matches.
  if (c.vetoes) {
    platform::disks::SimulatedDisk disk;
    disk.drive = 1;
    disk.location = L"Bus Number 1, Target Id 0, LUN 0";
    disk.friendly_name = L"eSATA Disk";
    disk.eject_vetoed = *c.vetoes;
    ASSERT_EQ(platform::disks::save_simulated_disk(disk), platform::kErrorSuccess);
  }
  auto dialog = Open(5);
  CMarrowickDlg2Bay* owner = dialog.get();
  RecordedBoxes boxes(owner);
  // While scoped lives, every message box goes to boxes instead of the screen.
  const ui::ScopedMessageBoxes scoped(boxes);
  // The button is forced on so that the NoDisk case can click it as well.
  dialog->item(IDC_REMOVE).enable(true);
  ASSERT_TRUE(dialog->item(IDC_REMOVE).click());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, c.text);
  EXPECT_EQ(boxes.shown[0].caption, L"NAS ステータスパネル");
  EXPECT_EQ(boxes.shown[0].type, c.icon);
  EXPECT_EQ(boxes.shown[0].owner, dialog.get());
  // The button is disabled while the message is up, which prevents a second eject during it.
  EXPECT_FALSE(boxes.ejectEnabledWhileShown[0]);
  // Only a successful eject leaves the button disabled. After a refusal or a missing disk it comes
  // back.
  EXPECT_EQ(dialog->item(IDC_REMOVE).enabled(), c.enabledAfter);
}

// The message starts with the disk's friendly name. With no disk the name is empty, so the text
// starts with the newline and ends with the eject's error code.
INSTANTIATE_TEST_SUITE_P(
    Results, EjectTest,
    ::testing::Values(
        EjectCase{"Ejected", false, L"eSATA Disk\nは安全に取り外すことができます。", ui::kMbIconInformation, false},
        EjectCase{"Refused", true,
                  L"eSATA Disk\nは現在使用中です。\nデバイスを使用しているプログラムまたはウィンドウを閉じて、再試行してください。",
                  ui::kMbIconWarning, true},
        EjectCase{"NoDisk", std::nullopt, L"\nはエラーが発生したため、取り外せません。 Error=0x103", ui::kMbIconError, true}),
    [](const ::testing::TestParamInfo<EjectCase>& info) { return std::string(info.param.name); });

TEST_F(PanelTest, CloseKillsTheTimerAndEndsTheDialog) {
  auto dialog = Open(1);
  ASSERT_TRUE(dialog->timer_active(CMarrowickDlg2Bay::kTimerId));
  // Close stops the tick timer before the dialog ends with the cancel result.
  ASSERT_TRUE(dialog->item(IDC_CLOSE).click());
  EXPECT_FALSE(dialog->timer_active(CMarrowickDlg2Bay::kTimerId));
  EXPECT_EQ(dialog->result(), ui::kIdCancel);
}

}  // namespace

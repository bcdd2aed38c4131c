// The alarm stop end to end: the panel in this process, the real Fenlowe under the service
// manager on the demo machine. The button's snooze reaches the service at once, the RAID alarm
// falls silent while the failed disk's LED stays lit, the service ends the snooze when all is
// well again, and the next alarm offers the button anew.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../led_service/fenlowe_fixture.h"
#include "board_state/board_state.h"
#include "daemon.h"
#include "foundation/maker_tree.h"
#include "offscreen_ui.h"
#include "platform/services.h"
#include "platform/sound_log.h"
#include "platform/time.h"
#include "registry_values.h"
#include "status_panel/control_text_colors.h"
#include "status_panel/marrowick_dlg_2bay.h"
#include "status_panel/resources.h"

namespace {

using fenlowe_testing::FenloweService;
using platform::DWORD;
using testing_support::eventually;
using namespace status_panel;
namespace tree = foundation::MakerTree;
using namespace std::chrono_literals;

// The service runs 300 times faster than real time, so its RAID alarm repeats about every second.
class AlarmStopRoad : public FenloweService {
 protected:
  ~AlarmStopRoad() override {
    service.reset();
    fastDaemon_.reset();
    platform::time::set_scale(1);
    for (auto& entry : ControlTextColors) entry.color = platform::ui::window_text_color();
  }

  void SetUpFastDemo() {
    const fenlowe_testing::Finished init = Tool({"init", "--profile", "demo"});
    ASSERT_EQ(init.exitCode, 0u) << init.output;
    fastDaemon_ = std::make_unique<testing_support::Daemon>(
        machine.root(), std::vector<std::pair<std::string, std::string>>{{"APPLIANCE_TIME_SCALE", "300"}});
    ASSERT_TRUE(fastDaemon_->ready()) << fastDaemon_->log();
    const fenlowe_testing::Finished install = Program(Bin("Fenlowe"), {"-install"});
    ASSERT_EQ(install.exitCode, 0u) << install.output;
    std::unique_ptr<platform::services::ManagerHandle> manager;
    ASSERT_EQ(platform::services::ManagerHandle::open(platform::services::kScManagerConnect, manager),
              platform::kErrorSuccess);
    ASSERT_EQ(manager->open_service(fenlowe_testing::kService, platform::services::kServiceAllAccess, service),
              platform::kErrorSuccess);
  }

  // The RAID check's result, as the panel and the service each read it.
  static void SetRaid(DWORD info) {
    testing_support::put_dword(tree::WendrickKey.orvika.View(), L"SRaidInfo", info);
    testing_support::put_dword(tree::WendrickKey.orvika.View(), L"SRaidInfoEx", info);
  }
  static std::optional<DWORD> Snooze() {
    return testing_support::get_dword(tree::LcdConfigKey.View(), L"LedSnoozeType");
  }
  std::size_t RaidAlarms() {
    std::size_t n = 0;
    for (const auto& sound : Sounds())
      if (sound.source == platform::sound_log::Source::kSoundFile) ++n;
    return n;
  }
  static std::string Leds(board_state::Board& board) {
    std::string levels;
    for (int pin = 74; pin <= 77; ++pin) levels += std::to_string(board.pin(pin));
    return levels;
  }

 private:
  std::unique_ptr<testing_support::Daemon> fastDaemon_;
};

TEST_F(AlarmStopRoad, TheButtonSilencesTheServiceUntilAllIsWellAndReturnsWithTheNextAlarm) {
  ASSERT_NO_FATAL_FAILURE(SetUpFastDemo());
  std::string error;
  auto board = board_state::Board::open(machine.root(), error);
  ASSERT_TRUE(board) << error;

  // Disk 2 of the array failed: the service lights its LED and sounds the RAID alarm.
  SetRaid(0x202);
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_TRUE(eventually([&] { return Leds(*board) == "1011"; })) << Leds(*board);
  ASSERT_TRUE(eventually([&] { return RaidAlarms() >= 2; })) << "the alarm repeats";

  // The panel's 4000 ms waits take 40 ms; only now, so the set-up's process waits keep their length.
  platform::time::set_scale(100);
  // The panel's first refresh sees the RAID error and offers the alarm stop.
  CMarrowickDlg2Bay dialog;
  dialog.m_title = L"NAS ステータスパネル";
  dialog.m_modelKind = 1;
  ASSERT_TRUE(dialog.create());
  EXPECT_EQ(dialog.item(IDC_RAID).text(), L"エラー");
  ASSERT_TRUE(dialog.item(IDC_STOP_ALARM).enabled());

  // The button's snooze and parameter change: the service copies the snooze on the pass it runs
  // at once, the panel's re-read finds 1 and keeps the button disabled.
  ASSERT_TRUE(dialog.item(IDC_STOP_ALARM).click());
  EXPECT_EQ(Snooze(), 1u);
  EXPECT_FALSE(dialog.item(IDC_STOP_ALARM).enabled());

  // Several of the alarm's repeats: no new alarm sound, the LED still lit. A sound already under
  // way when the pass ran may still be logged; let that settle first.
  std::this_thread::sleep_for(1s);
  const std::size_t alarmsWhileSnoozed = RaidAlarms();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(RaidAlarms(), alarmsWhileSnoozed) << "the beep thread stays silent while snoozed";
  EXPECT_EQ(Leds(*board), "1011") << "the LEDs go on";
  EXPECT_EQ(Snooze(), 1u) << "the snooze lasts while the RAID alarm runs";

  // The array is sound again: the next pass ends the snooze.
  SetRaid(0x1);
  dialog.OnBnClickedRescan();
  ASSERT_TRUE(eventually([&] { return Snooze() == 0xFFFFFFFFu; })) << Snooze().value_or(0);
  ASSERT_TRUE(eventually([&] { return Leds(*board) == "1111"; })) << Leds(*board);
  EXPECT_FALSE(dialog.item(IDC_STOP_ALARM).enabled()) << "no alarm";

  // The next alarm offers the button again and sounds again.
  const std::size_t alarmsBefore = RaidAlarms();
  SetRaid(0x202);
  dialog.OnBnClickedRescan();
  EXPECT_TRUE(dialog.item(IDC_STOP_ALARM).enabled());
  EXPECT_TRUE(eventually([&] { return RaidAlarms() > alarmsBefore; }));
  ASSERT_NO_FATAL_FAILURE(StopService());
}

}  // namespace

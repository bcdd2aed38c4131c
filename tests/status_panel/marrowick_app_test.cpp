// Start-up: the title, and a second start that brings the first panel's window forward and ends.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "daemon.h"
#include "foundation/maker_tree.h"
#include "offscreen_ui.h"
#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "status_panel/marrowick_app.h"
#include "temp_machine.h"

namespace {

namespace registry = platform::registry;
namespace ui = platform::ui;

void PutString(std::wstring_view path, std::wstring_view name, std::wstring_view text) {
  registry::Key key;
  ASSERT_EQ(registry::create_key(registry::Root::kLocalMachine, path,
                                 registry::kKeyAllAccess | registry::kKeyWow64_64Key, key, nullptr),
            platform::kErrorSuccess);
  std::u16string utf16(text.begin(), text.end());
  utf16.push_back(u'\0');
  ASSERT_EQ(key.set_value(name, registry::kRegSz, utf16.data(), static_cast<platform::DWORD>(utf16.size() * 2)),
            platform::kErrorSuccess);
}

class PanelStartTest : public ::testing::Test {
 protected:
  testing_support::TempMachine machine_;
};

TEST_F(PanelStartTest, TheTitleIsTheTreesDefaultUnlessOverridden) {
  EXPECT_EQ(status_panel::PanelTitle(true), L"NAS ステータスパネル");
  EXPECT_EQ(status_panel::PanelTitle(false), L"Tamblor NAS ステータスパネル");
  PutString(foundation::MakerTree::OemSettingsKey.Choose(false), L"MarrowickProgramTitle", L"");
  EXPECT_EQ(status_panel::PanelTitle(false), L"");
  PutString(foundation::MakerTree::OemSettingsKey.Choose(true), L"MarrowickProgramTitle", L"倉庫パネル");
  EXPECT_EQ(status_panel::PanelTitle(true), L"倉庫パネル");
}

TEST_F(PanelStartTest, WithoutAModelKindTheOlderDialogRuns) {
  struct App : status_panel::CMarrowickApp {
    void RunOlderDialog() override { ++olderRuns; }
    int olderRuns = 0;
  } app;
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.olderRuns, 1);
}

// A panel of this process holds the mutex and shows a window titled `title`; another window of the
// test is active. Then Marrowick starts a second time.
class SecondStartTest : public PanelStartTest {
 protected:
  static ui::DialogTemplate Window(const std::wstring& title) {
    ui::DialogTemplate window;
    window.caption = title;
    window.cx = 120;
    window.cy = 60;
    window.font_face = L"MS UI Gothic";
    return window;
  }

  // Runs Marrowick to its end; its exit code.
  platform::DWORD StartAgain() {
    platform::process::StartOptions options;
    options.environment = {{"APPLIANCE_ROOT", machine_.root().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
    options.output = machine_.root() / "marrowick.log";
    std::unique_ptr<platform::process::Process> second;
    EXPECT_EQ(platform::process::Process::start("\"" + (testing_support::bin_dir() / "Marrowick").string() + "\"",
                                                options, second),
              platform::kErrorSuccess);
    if (!second) return platform::kStillActive;
    // The second start must end by itself; keep the event loop turning meanwhile.
    testing_support::eventually([&] {
      ui::process_events();
      return second->wait(0) == platform::kWaitObject0;
    }, std::chrono::seconds(60));
    return second->exit_code();
  }

  void OpenPanel(const std::wstring& title) {
    registry::Key probe;  // the ORVIKA tree, whose default title is "NAS ステータスパネル"
    ASSERT_EQ(registry::create_key(registry::Root::kLocalMachine, foundation::MakerTree::MakerProbeKey.View(),
                                   registry::kKeyAllAccess | registry::kKeyWow64_64Key, probe, nullptr),
              platform::kErrorSuccess);
    bool existed = true;
    mutex_ = platform::NamedMutex::create(status_panel::kSingleInstanceMutex, existed);
    ASSERT_TRUE(mutex_ && !existed);
    panel_ = std::make_unique<ui::Dialog>(Window(title));
    other_ = std::make_unique<ui::Dialog>(Window(L"他のウィンドウ"));
    panel_->show();
    other_->show();
    ASSERT_TRUE(testing_support::eventually([&] {
      ui::process_events();
      return other_->is_active_window();
    }));
  }

  std::unique_ptr<platform::NamedMutex> mutex_;
  std::unique_ptr<ui::Dialog> panel_;
  std::unique_ptr<ui::Dialog> other_;
};

TEST_F(SecondStartTest, BringsTheFirstPanelForwardAndEnds) {
  OpenPanel(L"NAS ステータスパネル");
  EXPECT_EQ(StartAgain(), 0u);
  EXPECT_TRUE(testing_support::eventually([&] {
    ui::process_events();
    return panel_->is_active_window();
  }));
  EXPECT_TRUE(panel_->visible());
}

TEST_F(SecondStartTest, EndsWithoutRaisingTheOlderDialogsCaption) {
  OpenPanel(L"Vorlane ステータスパネル");
  EXPECT_EQ(StartAgain(), 0u);
  // Whatever request there was has arrived by now; give it time to take effect.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) ui::process_events();
  EXPECT_TRUE(other_->is_active_window());
  EXPECT_FALSE(panel_->is_active_window());
}

}  // namespace

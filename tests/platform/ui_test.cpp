// The ui module: dialog units, controls by id, list views, menus, timers, the dialog's keys,
// message boxes, the wait cursor and the windows' entries under run/windows/, on Qt's offscreen
// platform.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon.h"
#include "offscreen_ui.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "platform/ui.h"
#include "temp_machine.h"

namespace {

namespace ui = platform::ui;

TEST(DialogUnitsTest, RoundHalvesUpLikeTheDialogManager) {
  const ui::DialogBaseUnits units{6, 13};
  EXPECT_EQ(units.to_pixels({0, 0, 4, 8}), (ui::Rect{0, 0, 6, 13}));
  EXPECT_EQ(units.to_pixels({3, 3, 251, 455}), (ui::Rect{5, 5, 377, 739}));  // 4.5 -> 5, 4.875 -> 5
  EXPECT_EQ(units.to_pixels({1, 1, 2, 2}), (ui::Rect{2, 2, 3, 3}));         // 1.5 -> 2, 1.625 -> 2
}

TEST(DialogUnitsTest, TheJapaneseTemplateFontHasSensibleUnits) {
  const ui::DialogBaseUnits units = ui::base_units(L"MS UI Gothic", 9);
  EXPECT_GE(units.cx, 4);
  EXPECT_LE(units.cx, 10);
  EXPECT_GE(units.cy, 10);
  EXPECT_LE(units.cy, 20);
}

constexpr int kOk = 10, kOff = 11, kLabel = 20, kList = 30;

ui::DialogTemplate SmallTemplate() {
  using K = ui::ControlKind;
  return {L"試験", 0, 0, 200, 120, L"MS UI Gothic", 9, true, false,
          {{kOk, K::kPushButton, L"OK", 10, 10, 50, 14, true, true, true},
           {kOff, K::kPushButton, L"無効", 70, 10, 50, 14, true, false, true},
           {kLabel, K::kLabel, L"情報なし", 10, 30, 80, 8},
           {kList, K::kListView, L"", 10, 45, 180, 60, true, true, true}}};
}

class UiTest : public ::testing::Test {
 protected:
  testing_support::TempMachine machine_;
  ui::Dialog dialog_{SmallTemplate()};
};

TEST_F(UiTest, ControlsAreReachedByIdAndDisabledButtonsDoNotClick) {
  int clicks = 0;
  dialog_.on_command(kOk, [&] { ++clicks; });
  dialog_.on_command(kOff, [&] { clicks += 100; });
  ASSERT_TRUE(dialog_.create());
  EXPECT_TRUE(dialog_.item(kOk).click());
  EXPECT_FALSE(dialog_.item(kOff).click());
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(dialog_.item(kLabel).set_text(L"正常"));
  EXPECT_EQ(dialog_.item(kLabel).text(), L"正常");
  EXPECT_FALSE(dialog_.item(999).valid());
  EXPECT_FALSE(dialog_.item(999).set_text(L"x"));
  EXPECT_EQ(dialog_.item(kLabel).client_rect(), dialog_.map_dialog_rect({10, 30, 90, 38}));
}

TEST_F(UiTest, AHandleOutlivingItsDialogFailsHarmlessly) {
  ui::Control label;
  {
    ui::Dialog gone(SmallTemplate());
    ASSERT_TRUE(gone.create());
    label = gone.item(kLabel);
    EXPECT_TRUE(label.valid());
  }
  EXPECT_FALSE(label.valid());
  EXPECT_FALSE(label.set_text(L"x"));
}

TEST_F(UiTest, ListViewsInsertColumnsAndRows) {
  ASSERT_TRUE(dialog_.create());
  ui::ListView list = dialog_.list(kList);
  EXPECT_EQ(list.insert_column(0, L"A", ui::ColumnFormat::kCenter, 40), 0);
  EXPECT_EQ(list.insert_column(1, L"C", ui::ColumnFormat::kLeft, 60), 1);
  EXPECT_EQ(list.insert_item(0, L"a0"), 0);
  EXPECT_TRUE(list.set_item_text(0, 1, L"c0"));
  EXPECT_EQ(list.insert_column(1, L"B", ui::ColumnFormat::kRight, 50), 1);  // shifts C right
  EXPECT_EQ(list.column_heading(2), L"C");
  EXPECT_EQ(list.column_width(2), 60);
  EXPECT_EQ(list.item_text(0, 2), L"c0");
  EXPECT_EQ(list.item_text(0, 1), L"");
  EXPECT_FALSE(list.set_item_text(0, 3, L"x"));
  EXPECT_EQ(list.insert_item(5, L"a1"), 1);  // past the end: appended
  EXPECT_EQ(list.item_count(), 2);
  EXPECT_TRUE(list.delete_all_items());
  EXPECT_EQ(list.item_count(), 0);
  EXPECT_EQ(list.column_count(), 3);
}

TEST_F(UiTest, MenuCommandsLeaveTheCheckMarksToTheProgram) {
  std::vector<int> commands;
  dialog_.on_command(7, [&] { commands.push_back(7); });
  ASSERT_TRUE(dialog_.create());
  ASSERT_TRUE(dialog_.set_menu({{{0, L"設定(&S)", false, {{7, L"有効(&E)", true, {}}, {8, L"無効(&D)", false, {}}}}}}));
  EXPECT_EQ(dialog_.menu_item_checked(7), true);
  EXPECT_TRUE(dialog_.choose_menu_item(7));
  EXPECT_EQ(commands, std::vector<int>{7});
  EXPECT_EQ(dialog_.menu_item_checked(7), true);
  EXPECT_TRUE(dialog_.check_menu_item(8, true));
  EXPECT_EQ(dialog_.menu_item_checked(8), true);
  EXPECT_FALSE(dialog_.menu_item_checked(9).has_value());
  EXPECT_GT(dialog_.client_offset().y, 0);
}

TEST_F(UiTest, TimersTickInAppliancetimeUntilKilled) {
  platform::time::set_scale(100);
  int ticks = 0;
  dialog_.on_timer([&](std::uintptr_t id) {
    EXPECT_EQ(id, 5u);
    ++ticks;
  });
  ASSERT_TRUE(dialog_.create());
  EXPECT_EQ(dialog_.set_timer(5, 1000), 5u);
  EXPECT_TRUE(testing_support::eventually([&] {
    ui::process_events();
    return ticks >= 2;
  }));
  EXPECT_TRUE(dialog_.kill_timer(5));
  EXPECT_FALSE(dialog_.timer_active(5));
  const int seen = ticks;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) ui::process_events();
  EXPECT_EQ(ticks, seen);
  platform::time::set_scale(1);
}

// A modal run ends with the result its handler gives, and the window is gone from the screen.
TEST_F(UiTest, AModalRunEndsWithTheResultOfEndDialog) {
  dialog_.on_timer([&](std::uintptr_t) {
    dialog_.kill_timer(1);
    dialog_.end_dialog(42);
  });
  ASSERT_TRUE(dialog_.create());
  dialog_.set_timer(1, 10);
  EXPECT_EQ(dialog_.do_modal(), 42);
  EXPECT_EQ(dialog_.result(), 42);
  EXPECT_FALSE(dialog_.visible());
}

struct RecordingBoxes : ui::MessageBoxes {
  int show(const ui::MessageBoxRequest& request) override {
    seen.push_back(request);
    return ui::kIdOk;
  }
  std::vector<ui::MessageBoxRequest> seen;
};

TEST_F(UiTest, TheApplicationsBoxIsOwnedByTheMainWindowAndWarnsByDefault) {
  RecordingBoxes boxes;
  ui::ScopedMessageBoxes installed(boxes);
  ASSERT_TRUE(dialog_.create());
  ui::set_main_window(&dialog_);
  EXPECT_EQ(ui::app_message_box(L"ERROR: Device Rescan Failed!", ui::kMbIconError), ui::kIdOk);
  EXPECT_EQ(ui::app_message_box(L"ClassParam & DIF_REMOVE fail"), ui::kIdOk);
  ui::message_box(&dialog_, L"本文", L"題", ui::kMbIconInformation);
  ui::set_main_window(nullptr);
  ASSERT_EQ(boxes.seen.size(), 3u);
  EXPECT_EQ(boxes.seen[0].caption, L"panel-test");
  EXPECT_EQ(boxes.seen[0].type, ui::kMbIconError);
  EXPECT_EQ(boxes.seen[0].owner, &dialog_);
  EXPECT_EQ(boxes.seen[1].type, ui::kMbIconWarning);
  EXPECT_EQ(boxes.seen[2].caption, L"題");
}

TEST(WaitCursorTest, ShowsWhileAnyGuardLives) {
  EXPECT_FALSE(ui::wait_cursor_shown());
  {
    ui::WaitCursor outer;
    {
      ui::WaitCursor inner;
      EXPECT_TRUE(ui::wait_cursor_shown());
    }
    EXPECT_TRUE(ui::wait_cursor_shown());
  }
  EXPECT_FALSE(ui::wait_cursor_shown());
}

TEST_F(UiTest, WindowsAreFoundByTheirExactTitleWhileTheyLive) {
  ASSERT_TRUE(dialog_.create());
  EXPECT_TRUE(ui::find_window(L"試験"));
  EXPECT_FALSE(ui::find_window(L"試験 "));
  EXPECT_FALSE(ui::find_window(L""));
  dialog_.set_title(L"");
  EXPECT_TRUE(ui::find_window(L""));
  EXPECT_FALSE(ui::find_window(L"試験"));
  {
    ui::Dialog other(SmallTemplate());
    ASSERT_TRUE(other.create());
    EXPECT_TRUE(ui::find_window(L"試験"));
  }
  EXPECT_FALSE(ui::find_window(L"試験"));
}

}  // namespace

namespace {

// Turns the event loop until `dialog` is the active window; false when it does not become one.
bool BecomesActive(const ui::Dialog& dialog, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  return testing_support::eventually([&] {
    ui::process_events();
    return dialog.is_active_window();
  }, patience);
}

// Shows `dialog`, then `other` titled "他" over it; false when `other` does not become active.
bool ShowBehindAnother(ui::Dialog& dialog, ui::Dialog& other) {
  other.set_title(L"他");
  dialog.show();
  other.show();
  return BecomesActive(other);
}

TEST_F(UiTest, AForegroundRequestActivatesTheWindow) {
  ui::Dialog other(SmallTemplate());
  ASSERT_TRUE(ShowBehindAnother(dialog_, other));
  auto found = ui::find_window(L"試験");
  ASSERT_TRUE(found);
  EXPECT_TRUE(ui::set_foreground_window(*found));
  EXPECT_TRUE(BecomesActive(dialog_));
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

sockaddr_un AddressOf(const fs::path& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  return address;
}

// From a helper thread, keeps `count` connections to a window's socket open that never send a
// byte, opening a new one whenever the window closes one, as a misbehaving process would; for at
// most `lifetime`, so a window that serves them on its thread is not held forever.
class IdleClients {
 public:
  IdleClients(const fs::path& endpoint, int count, Clock::duration lifetime)
      : fds_(count, -1),
        thread_([this, endpoint, end = Clock::now() + lifetime](std::stop_token stop) { run(endpoint, end, stop); }) {}
  ~IdleClients() {
    thread_.request_stop();
    thread_.join();
  }
  IdleClients(const IdleClients&) = delete;
  IdleClients& operator=(const IdleClients&) = delete;

  // Connections made so far, reopened ones included.
  int opened() const { return opened_.load(); }

 private:
  void run(const fs::path& endpoint, Clock::time_point end, const std::stop_token& stop) {
    const sockaddr_un address = AddressOf(endpoint);
    while (!stop.stop_requested() && Clock::now() < end) {
      for (int& fd : fds_) {
        if (fd >= 0) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 0) == 1) {  // closed by the window
            ::close(fd);
            fd = -1;
          }
          continue;
        }
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          ++opened_;
        } else {  // the backlog is full: try again on the next round
          ::close(fd);
          fd = -1;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  std::vector<int> fds_;
  std::atomic<int> opened_{0};
  std::jthread thread_;
};

// Connections that never send a request used to be read with a blocking wait of a second each on
// the dialog's thread; now neither the timer nor a real request waits behind them.
TEST_F(UiTest, IdleClientsOfTheWindowSocketNeitherStallTheTimerNorARaise) {
  constexpr int kIdle = 50;
  ui::Dialog other(SmallTemplate());
  ASSERT_TRUE(ShowBehindAnother(dialog_, other));
  const auto found = ui::find_window(L"試験");
  ASSERT_TRUE(found);
  std::vector<Clock::time_point> ticks;
  dialog_.on_timer([&](std::uintptr_t) { ticks.push_back(Clock::now()); });
  const auto started = Clock::now();
  dialog_.set_timer(1, 50);

  std::future<bool> raised;
  bool raised_in_time = false;
  int opened = 0;
  Clock::time_point stopped;
  {
    IdleClients idle(found->endpoint, kIdle, std::chrono::seconds(15));
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) ui::process_events();
    // The raise comes from another thread, as from another process: its connect may wait for room
    // in the backlog, which only this thread's event loop makes.
    raised = std::async(std::launch::async, [&] { return ui::set_foreground_window(*found); });
    raised_in_time = BecomesActive(dialog_, std::chrono::seconds(10));
    dialog_.kill_timer(1);
    stopped = Clock::now();
    opened = idle.opened();
  }
  // Without the idle ones the raise ends in any case; the loop must turn until it has.
  testing_support::eventually([&] {
    ui::process_events();
    return raised.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_TRUE(raised_in_time);
  EXPECT_TRUE(raised.get());
  EXPECT_GE(opened, kIdle);

  // The longest wait for a tick: from the start, between ticks, and from the last to the end.
  std::vector<Clock::time_point> marks{started};
  marks.insert(marks.end(), ticks.begin(), ticks.end());
  marks.push_back(stopped);
  Clock::duration worst{};
  for (std::size_t i = 1; i < marks.size(); ++i) worst = std::max(worst, marks[i] - marks[i - 1]);
  const auto worst_ms = std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
  RecordProperty("worst_tick_gap_ms", static_cast<int>(worst_ms));
  std::printf("ticks %zu, worst gap between ticks %lld ms (period 50 ms), connections made %d\n", ticks.size(),
              static_cast<long long>(worst_ms), opened);
  EXPECT_GE(ticks.size(), 10u);  // about 40 on time
  EXPECT_LT(worst, std::chrono::milliseconds(500));
}

platform::OwnedFd ConnectTo(const fs::path& endpoint) {
  const sockaddr_un address = AddressOf(endpoint);
  platform::OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

TEST_F(UiTest, AClientThatSendsNothingIsClosedSoon) {
  ASSERT_TRUE(dialog_.create());
  const auto found = ui::find_window(L"試験");
  ASSERT_TRUE(found);
  std::vector<platform::OwnedFd> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(ConnectTo(found->endpoint));
    ASSERT_TRUE(clients.back());
  }
  EXPECT_TRUE(testing_support::eventually([&] {
    ui::process_events();
    return std::all_of(clients.begin(), clients.end(), [](const platform::OwnedFd& fd) {
      pollfd p{fd.get(), POLLIN, 0};
      return ::poll(&p, 1, 0) == 1;  // the window's end is closed
    });
  }, std::chrono::seconds(10)));
}

// What a window killed with its process leaves: a socket file nobody listens on (when
// `with_socket`) and its title.
void LeaveDeadEntry(const fs::path& base, bool with_socket) {
  if (with_socket) {
    const fs::path endpoint = fs::path(base).concat(".sock");
    const sockaddr_un address = AddressOf(endpoint);
    platform::OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd.get(), 1), 0);
  }
  std::ofstream(fs::path(base).concat(".title")) << "試験";
}

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

fs::path WindowsDir(const fs::path& root) { return root / "run" / "windows"; }

// Entries are told dead by their socket, not their pid: these carry this live process's pid.
TEST_F(UiTest, ARegisteringWindowSweepsTheEntriesOfKilledWindowsOnly) {
  ui::Dialog live(SmallTemplate());
  live.set_title(L"生");
  ASSERT_TRUE(live.create());
  const fs::path dir = WindowsDir(machine_.root());
  const std::set<std::string> live_names = NamesIn(dir);
  const std::string dead = std::to_string(::getpid()) + "-900";
  LeaveDeadEntry(dir / dead, true);
  LeaveDeadEntry(dir / (dead + "1"), false);
  ASSERT_EQ(NamesIn(dir).size(), live_names.size() + 3);

  ASSERT_TRUE(dialog_.create());
  const std::set<std::string> names = NamesIn(dir);
  EXPECT_TRUE(std::includes(names.begin(), names.end(), live_names.begin(), live_names.end()));
  EXPECT_EQ(names.size(), live_names.size() + 2);  // the new window's own two
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(dead); }));
  EXPECT_TRUE(ui::find_window(L"生"));
  EXPECT_TRUE(ui::find_window(L"試験"));
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Another user (nobody) is let through the machine root and run/, so what stops them is the
// folder's and the entries' own modes.
class WindowEntryOwnerTest : public UiTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
    ::chmod(machine_.root().c_str(), 0755);
    fs::create_directories(dir_);
    ::chmod(dir_.parent_path().c_str(), 0755);
  }

  const fs::path dir_ = WindowsDir(machine_.root());
};

TEST_F(WindowEntryOwnerTest, OnlyTheOwnerReadsATitleOrConnectsWhateverTheUmask) {
  ::chmod(dir_.c_str(), 0777);  // made wider before
  const mode_t umask_before = ::umask(0);
  const bool created = dialog_.create();
  dialog_.set_title(L"試験");
  ::umask(umask_before);
  ASSERT_TRUE(created);
  const auto found = ui::find_window(L"試験");
  ASSERT_TRUE(found);
  const fs::path title = fs::path(found->endpoint).replace_extension(".title");
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(found->endpoint), 0600u);
  EXPECT_EQ(ModeOf(title), 0600u);

  for (const mode_t folder : {0700u, 0755u}) {  // as made, then widened so the entries' modes count
    SCOPED_TRACE(folder);
    ASSERT_EQ(::chmod(dir_.c_str(), folder), 0);
    EXPECT_EQ(testing_support::run_as_nobody([&] {
      if (platform::OwnedFd(::open(title.c_str(), O_RDONLY | O_CLOEXEC))) return 1;
      return ui::set_foreground_window(*found) ? 2 : 0;
    }), 0);
  }
}

TEST_F(WindowEntryOwnerTest, AnotherUsersDeadEntryIsLeftAlone) {
  const fs::path base = dir_ / "1-1";
  LeaveDeadEntry(base, true);
  for (const char* suffix : {".sock", ".title"})
    ASSERT_EQ(::chown(fs::path(base).concat(suffix).c_str(), 65534, 65534), 0);
  ASSERT_TRUE(dialog_.create());
  EXPECT_TRUE(fs::exists(fs::path(base).concat(".sock")));
  EXPECT_TRUE(fs::exists(fs::path(base).concat(".title")));
}

}  // namespace

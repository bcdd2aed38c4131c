// Fenlowe end to end: the demo machine laid down by `appliance init`, the service manager daemon
// with a time scale, the program installed with "-install" and driven through the manager, the
// board library, the event log, the sound log and `appliance sim event set`.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board_state/board_state.h"
#include "platform/eventlog.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sound_log.h"
#include "platform/time.h"
#include "daemon.h"
#include "fenlowe_fixture.h"
#include "temp_machine.h"

using testing_support::eventually;
using testing_support::read_file;

namespace {

using fenlowe_testing::FenloweService;
using fenlowe_testing::Finished;
namespace fs = std::filesystem;
namespace svc = platform::services;
using platform::DWORD;
using namespace std::chrono_literals;


const std::string kInitLines =
    "LoadLibrary() SUCCESS\n"
    "DLL Call InitIOCtrl()\n"
    "DLL Call ReadPort()\n"
    "DLL Call WritePort()\n"
    "DLL Call ITEGPIOInit()\n"
    "DLL Call ITEGPIOPinWrite()\n"
    "DLL Call ITEGPIOPinWrite()\n"
    "DLL Call ITEGPIOPinWrite()\n";
const std::string kLoadFailure = "LoadLibrary() Fail GetLastError=7e\n";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(FenloweService, DemoProfileLaysDownTheDevicesAndTheEmptyOneNone) {
  const fs::path empty = machine.root() / "empty";
  ASSERT_EQ(Tool({"--root", empty.string(), "init"}).exitCode, 0u);
  const Finished init = Tool({"init", "--profile", "demo"});
  ASSERT_EQ(init.exitCode, 0u) << init.output;

  const fs::path product = fs::path("drive_c") / "Windows" / "SysWOW64" / "Vorlane";
  for (const fs::path& file : {product / "raiderr.wav", product / "syserr.wav"}) {
    EXPECT_EQ(read_file(machine.root() / file).substr(0, 4), "RIFF") << file;
    EXPECT_FALSE(fs::exists(empty / file)) << file;
  }
  const fs::path library = fs::path("drive_c") / "Windows" / "SysWOW64" / "IOCT.DLL";
  EXPECT_EQ(read_file(machine.root() / library), read_file(testing_support::bin_dir() / ".." / "lib" / "IOCT.DLL"));
  EXPECT_FALSE(fs::exists(empty / library));
  EXPECT_FALSE(read_file(machine.root() / "hardware" / "audio.txt").empty()) << "a playback device";
  EXPECT_FALSE(fs::exists(empty / "hardware" / "audio.txt"));
  EXPECT_TRUE(fs::is_directory(machine.root() / "hardware" / "beeper"));
  EXPECT_FALSE(fs::exists(empty / "hardware" / "beeper"));
}

TEST_F(FenloweService, BindsTheBoardOnceAndReleasesItAtTheStop) {
  // A set-up port byte with other bits set: the service writes back what it read, OR 0x0E.
  std::string error;
  {
    auto board = board_state::Board::open(machine.root(), error);
    ASSERT_TRUE(board) << error;
    board->set_port(board_state::kSetupPort, 0x41);
  }
  ASSERT_NO_FATAL_FAILURE(SetUpDemo());
  ASSERT_NO_FATAL_FAILURE(StartService());
  EXPECT_EQ(Status().controls_accepted, 0x4Du);
  ASSERT_TRUE(eventually([this] { return read_file(Log()).size() >= kInitLines.size(); }));
  EXPECT_EQ(read_file(Log()).substr(0, kInitLines.size()), kInitLines);

  auto board = board_state::Board::open(machine.root(), error);
  ASSERT_TRUE(board) << error;
  EXPECT_EQ(board->port(board_state::kSetupPort), 0x4F);
  // Each call is traced before it is made, so the last traced pin write may still be on its way.
  std::vector<board_state::PinWrite> writes;
  ASSERT_TRUE(eventually([&] {
    writes.clear();
    std::ifstream pins(board_state::pin_log_path(machine.root()));
    for (std::string line; std::getline(pins, line);) {
      const auto write = board_state::parse_pin_write(line);
      if (!write) return false;  // a line still being written
      writes.push_back(*write);
    }
    return writes.size() >= 3;
  }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writes[i].pin, 31 + i);
    EXPECT_EQ(writes[i].value, 1);
  }
  EXPECT_TRUE(LedInitFailures().empty());

  ASSERT_NO_FATAL_FAILURE(StopService());
  const std::string log = read_file(Log());
  EXPECT_EQ(log.substr(0, kInitLines.size()), kInitLines);
  EXPECT_EQ(Count(log, "LoadLibrary()"), 1u);
  EXPECT_TRUE(log.ends_with("FreeLibrary() SUCCESS\n")) << log;
}

TEST_F(FenloweService, WithoutTheBoardLibraryEachStartGivesOneErrorEntry) {
  ASSERT_NO_FATAL_FAILURE(SetUpDemo());
  fs::remove(SystemFolder() / "IOCT.DLL");
  for (std::size_t start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StopService());
    const auto entries = LedInitFailures();
    ASSERT_EQ(entries.size(), start);
    EXPECT_EQ(entries.back().type, platform::eventlog::kErrorType);
    EXPECT_EQ(entries.back().category, 0);
    EXPECT_EQ(entries.back().strings, std::vector<std::wstring>{L"LEDの初期化に失敗しました。"});
    const std::string log = read_file(Log());
    EXPECT_EQ(Count(log, kLoadFailure), start) << log;
    EXPECT_EQ(Count(log, "DLL Call"), 0u) << log;
  }
}

TEST_F(FenloweService, NasCallEventSetFromTheToolPlaysTheRaidAlarmOnce) {
  ASSERT_NO_FATAL_FAILURE(SetUpDemo());
  const Finished early = Tool({"sim", "event", "set", "NasCallEvent"});
  EXPECT_EQ(early.exitCode, 1u);
  EXPECT_NE(early.output.find("no process holds an event named \"NasCallEvent\""), std::string::npos) << early.output;

  ASSERT_NO_FATAL_FAILURE(StartService());
  for (std::size_t call = 1; call <= 2; ++call) {
    const Finished set = Tool({"sim", "event", "set", "NasCallEvent"});
    ASSERT_EQ(set.exitCode, 0u) << set.output;
    ASSERT_TRUE(eventually([&] { return Sounds().size() >= call; }));
  }
  ASSERT_NO_FATAL_FAILURE(StopService());
  const auto sounds = Sounds();
  ASSERT_EQ(sounds.size(), 2u);
  for (const auto& sound : sounds) {
    EXPECT_EQ(sound.source, platform::sound_log::Source::kSoundFile);
    EXPECT_EQ(sound.file, L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav");
  }
}

TEST_F(FenloweService, StopDuringALongAlarmStaysPendingWithRisingCheckpoints) {
  ASSERT_NO_FATAL_FAILURE(SetUpDemo());
  // 20 s of appliance time, 1 s at this scale; Stop re-reports every 5 s of it.
  const Finished wav =
      Tool({"sim", "make-wav", "C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav", "--freq", "1567", "--ms", "20000"});
  ASSERT_EQ(wav.exitCode, 0u) << wav.output;
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_EQ(Tool({"sim", "event", "set", "NasCallEvent"}).exitCode, 0u);
  ASSERT_TRUE(eventually([&] { return !Sounds().empty(); }));  // logged as it begins

  svc::ServiceStatus status;
  ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  std::vector<svc::ServiceStatus> seen = {status};
  ASSERT_TRUE(PollStatus([](const svc::ServiceStatus& s) { return s.current_state == svc::kServiceStopped; }, &seen));

  std::vector<DWORD> checkpoints;
  for (const auto& s : seen) {
    if (s.current_state != svc::kServiceStopPending) continue;
    EXPECT_EQ(s.wait_hint, 6000u);
    if (checkpoints.empty() || checkpoints.back() != s.check_point) checkpoints.push_back(s.check_point);
  }
  ASSERT_GE(checkpoints.size(), 3u);
  EXPECT_EQ(checkpoints.front(), 1u);
  for (std::size_t i = 1; i < checkpoints.size(); ++i) EXPECT_GT(checkpoints[i], checkpoints[i - 1]);
  EXPECT_EQ(Status().win32_exit_code, 0u);
}

// A RAID error written as the RAID check service would, a parameter change, a hold of the board's
// button, a stop and start in the snoozed state, and the return to normal.
TEST_F(FenloweService, RaidErrorLightsItsDiskAndAButtonHoldSilencesTheAlarmAndBlinksTheLed) {
  const std::string wendrick = "HKLM\\SOFTWARE\\Wow6432Node\\ORVIKA\\Applications\\Vorlane\\Wendrick";
  const std::string config = "HKLM\\SOFTWARE\\Wow6432Node\\ORVIKA\\VIZIDE\\Config";
  auto setRaidInfo = [&](const char* value) {
    const Finished add = Tool({"reg", "add", wendrick, "SRaidInfoEx", "--type", "REG_DWORD", "--data", value});
    ASSERT_EQ(add.exitCode, 0u) << add.output;
  };
  auto paramChange = [&] {
    svc::ServiceStatus status;
    ASSERT_EQ(service->control(svc::kControlParamChange, 0, &status), platform::kErrorSuccess);
  };
  std::string error;
  auto board = board_state::Board::open(machine.root(), error);
  ASSERT_TRUE(board) << error;
  auto leds = [&] {
    std::string levels;
    for (int pin = 74; pin <= 77; ++pin) levels += std::to_string(board->pin(pin));
    return levels;
  };
  auto count = [&](platform::sound_log::Source source, DWORD frequency = 0) {
    std::size_t n = 0;
    for (const auto& sound : Sounds())
      if (sound.source == source && (frequency == 0 || sound.frequency == frequency)) ++n;
    return n;
  };
  auto pinWrites = [&](int pin) {
    std::size_t n = 0;
    std::ifstream in(board_state::pin_log_path(machine.root()));
    for (std::string line; std::getline(in, line);) {
      const auto write = board_state::parse_pin_write(line);
      if (write && write->pin == pin) ++n;
    }
    return n;
  };

  ASSERT_NO_FATAL_FAILURE(SetUpDemo());
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(setRaidInfo("0x202"));
  ASSERT_NO_FATAL_FAILURE(paramChange());
  ASSERT_TRUE(eventually([&] { return leds() == "1011"; })) << leds();
  ASSERT_TRUE(eventually([&] { return count(platform::sound_log::Source::kSoundFile) == 1; }));
  EXPECT_EQ(Sounds().front().file, L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav");

  // About 5 s of holding (a quarter of a second at this scale): two short tones and the snooze.
  ASSERT_EQ(Tool({"board", "press"}).exitCode, 0u);
  ASSERT_TRUE(eventually([&] { return count(platform::sound_log::Source::kBeeper, 1975) == 2; }));
  ASSERT_EQ(Tool({"board", "release"}).exitCode, 0u);
  ASSERT_TRUE(eventually([&] { return Tool({"reg", "query", config, "LedSnoozeType"}).output.find("0x1") !=
                                      std::string::npos; }));

  // The next pass (this one, or the timer's if it came first) blinks disk 2's LED; the others stay dark.
  const std::size_t before = pinWrites(75);
  ASSERT_NO_FATAL_FAILURE(paramChange());
  ASSERT_TRUE(eventually([&] { return pinWrites(75) >= before + 5; }));
  EXPECT_EQ(leds().substr(2), "11");
  EXPECT_EQ(leds()[0], '1');

  // A stop while the ended button watch keeps its flag: a clean stop, the board released last.
  ASSERT_NO_FATAL_FAILURE(StopService());
  EXPECT_EQ(Status().win32_exit_code, 0u);
  EXPECT_TRUE(read_file(Log()).ends_with("FreeLibrary() SUCCESS\n"));

  // A new start takes the snooze from the registry: the LED is steady again, the alarm silent.
  const std::size_t alarms = count(platform::sound_log::Source::kSoundFile);
  ASSERT_NO_FATAL_FAILURE(StartService());
  ASSERT_NO_FATAL_FAILURE(paramChange());
  ASSERT_TRUE(eventually([&] { return leds() == "1011"; })) << leds();

  ASSERT_NO_FATAL_FAILURE(setRaidInfo("0"));
  ASSERT_NO_FATAL_FAILURE(paramChange());
  ASSERT_TRUE(eventually([&] { return leds() == "1111"; })) << leds();
  ASSERT_NO_FATAL_FAILURE(StopService());
  EXPECT_EQ(leds(), "1111");
  EXPECT_EQ(count(platform::sound_log::Source::kSoundFile), alarms) << "no alarm after the new start";
}

}  // namespace

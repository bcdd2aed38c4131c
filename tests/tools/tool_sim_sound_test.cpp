// `appliance sim audio|beeper|sounds|make-wav` against a temporary machine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/audio.h"
#include "platform/beeper.h"
#include "platform/files.h"
#include "platform/sound_log.h"
#include "platform/time.h"
#include "tool_runner.h"

namespace {

namespace audio = platform::audio;
namespace beeper = platform::beeper;
namespace sound_log = platform::sound_log;
using namespace std::chrono_literals;

// Each test gets its own temporary machine root from ToolTest, so the settings and the sound log
// start empty.
class SimSoundTool : public tool_testing::ToolTest {};

TEST_F(SimSoundTool, SetsTheDevicesTheBackendsRead) {
  // One command, with the device and beeper state expected after it; the state carries over from
  // step to step, so the order of the steps matters.
  struct Step {
    std::vector<std::string> args;
    std::optional<std::wstring> device;
    beeper::BeeperState beeper;
  };
  // The beeper flags are not merged: the second step sets both parts of the state, and the third,
  // with --present alone, clears the write failure again. The device survives the beeper steps
  // until --no-device clears it.
  const std::vector<Step> steps = {
      {{"sim", "audio", "--device", "Speakers (High Definition Audio Device)"},
       L"Speakers (High Definition Audio Device)", {}},
      {{"sim", "beeper", "--present", "--fail-writes"}, L"Speakers (High Definition Audio Device)", {true, true}},
      {{"sim", "beeper", "--present"}, L"Speakers (High Definition Audio Device)", {true, false}},
      {{"sim", "audio", "--device", "スピーカー"}, L"スピーカー", {true, false}},
      {{"sim", "audio", "--no-device"}, std::nullopt, {true, false}},
      {{"sim", "beeper", "--absent"}, std::nullopt, {false, false}},
  };
  for (const auto& step : steps) {
    auto result = run(step.args);
    ASSERT_EQ(result.rc, 0) << result.err;
    // Reads back through the platform loaders, so the test checks what those loaders see and not
    // what the tool prints.
    EXPECT_EQ(audio::load_playback_device(), step.device);
    EXPECT_EQ(beeper::load_state(), step.beeper);
  }
}

TEST_F(SimSoundTool, RefusesContradictoryOrMissingChoices) {
  // Each case lacks a required choice, combines exclusive ones or puts a number out of range: the
  // frequency must lie in 1..24000 Hz and the length must be at most 60000 ms.
  const std::vector<std::vector<std::string>> bad = {
      {"sim", "audio"},
      {"sim", "audio", "--device", "A", "--no-device"},
      {"sim", "beeper"},
      {"sim", "beeper", "--present", "--absent"},
      {"sim", "beeper", "--absent", "--fail-writes"},
      {"sim", "make-wav", "x.wav", "--freq", "0", "--ms", "100"},
      {"sim", "make-wav", "x.wav", "--freq", "24001", "--ms", "100"},
      {"sim", "make-wav", "x.wav", "--freq", "440", "--ms", "60001"},
      {"sim", "make-wav", "x.wav", "--ms", "100"},
  };
  for (const auto& args : bad) {
    auto result = run(args);
    // The subcommand and the last argument are printed so a failing case can be told apart.
    EXPECT_EQ(result.rc, tool::kExitUsage) << args[1] << " " << args.back();
    EXPECT_FALSE(result.err.empty());
  }
  // These two parse fine but fail when carried out, so they give the failure code rather than the
  // usage one.
  auto result = run({"sim", "audio", "--device", "two\nlines"});
  EXPECT_EQ(result.rc, tool::kExitFailure);
  EXPECT_NE(result.err.find("one line"), std::string::npos) << result.err;
  result = run({"sim", "make-wav", "Q:\\alarm.wav", "--freq", "440", "--ms", "100"});
  EXPECT_EQ(result.rc, tool::kExitFailure);
  EXPECT_NE(result.err.find("drive Q: is not mapped"), std::string::npos) << result.err;
}

TEST_F(SimSoundTool, MakesWavFilesThatPlayForTheirLength) {
  ASSERT_EQ(run({"init"}).rc, 0);
  ASSERT_EQ(run({"sim", "audio", "--device", "Speakers"}).rc, 0);
  const double saved_scale = platform::time::scale();
  // At scale 1000 the 1500 ms tone plays in about 1.5 ms of real time; the old scale is put back
  // before the log is read.
  platform::time::set_scale(1000);
  const std::wstring on_drive = L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav";
  auto result = run({"sim", "make-wav", "C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav", "--freq", "1975", "--ms", "1500"});
  ASSERT_EQ(result.rc, 0) << result.err;
  std::filesystem::create_directory(machine_.root() / "sounds");
  const std::string elsewhere = (machine_.root() / "sounds" / "tone.wav").string();
  ASSERT_EQ(run({"sim", "make-wav", elsewhere, "--freq", "440", "--ms", "7"}).rc, 0);
  // Maps D: to the sounds directory so the second file can be played by a drive path.
  ASSERT_TRUE(platform::files::map_drive('d', machine_.root() / "sounds"));

  EXPECT_TRUE(audio::play_sound(on_drive, audio::kSndFilename | audio::kSndNodefault));
  EXPECT_TRUE(audio::play_sound(L"D:\\tone.wav", audio::kSndFilename));
  platform::time::set_scale(saved_scale);

  const auto played = sound_log::load();
  ASSERT_EQ(played.size(), 2u);
  // The logged length follows the file's own length, not the real time spent, so it equals --ms.
  EXPECT_EQ(played[0].duration_ms, 1500u);
  EXPECT_EQ(played[0].file, on_drive);
  EXPECT_EQ(played[1].duration_ms, 7u);
  // 44 header bytes plus 96 data bytes per millisecond: 7 ms gives 44 + 672 = 716 bytes.
  EXPECT_EQ(std::filesystem::file_size(elsewhere), 44u + 7 * 96);
}

TEST_F(SimSoundTool, ListsWhatWasPlayedOldestFirst) {
  // A fixed wall time and a fake clock installed for this scope make the timestamps in the
  // expected output exact.
  const auto base = std::chrono::sys_days{std::chrono::March / 4 / 2025} + 10h;
  platform::time::FakeClock clock(base);
  platform::time::ScopedFakeClock installed(clock);
  // The entries are appended out of time order, latest first, so the listing shows that it sorts
  // by time and not by order of appending.
  clock.set_wall(base + 2s);
  sound_log::append(sound_log::Source::kBeep, 50, 1975, {});
  clock.set_wall(base);
  sound_log::append(sound_log::Source::kSoundFile, 1500, 0, L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav");
  clock.set_wall(base + 1s);
  sound_log::append(sound_log::Source::kBeeper, 200, 1975, {});

  auto json = run({"sim", "sounds", "--json"});
  ASSERT_EQ(json.rc, 0) << json.err;
  // kSoundFile shows as "file", kBeeper as "beeper" and kBeep as "fallback"; file entries carry a
  // path and the others a frequency, and JSON escaping doubles each backslash in the path.
  EXPECT_EQ(json.out,
            "{\"sounds\":["
            "{\"time\":\"2025-03-04T10:00:00.000000Z\",\"kind\":\"file\",\"duration_ms\":1500,"
            "\"path\":\"C:\\\\Windows\\\\SysWOW64\\\\Vorlane\\\\raiderr.wav\"},"
            "{\"time\":\"2025-03-04T10:00:01.000000Z\",\"kind\":\"beeper\",\"duration_ms\":200,\"frequency\":1975},"
            "{\"time\":\"2025-03-04T10:00:02.000000Z\",\"kind\":\"fallback\",\"duration_ms\":50,\"frequency\":1975}"
            "]}\n");

  auto human = run({"sim", "sounds"});
  ASSERT_EQ(human.rc, 0) << human.err;
  // The plain form prints the same three entries in aligned columns, with the path unescaped.
  EXPECT_EQ(human.out,
            "2025-03-04T10:00:00.000000Z  file        1500 ms  C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav\n"
            "2025-03-04T10:00:01.000000Z  beeper       200 ms  1975 Hz\n"
            "2025-03-04T10:00:02.000000Z  fallback      50 ms  1975 Hz\n");
}

}  // namespace

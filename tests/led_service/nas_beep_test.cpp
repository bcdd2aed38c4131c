// NASBeep over a recording sound backend: which sound an alarm chooses, the exact tone patterns,
// the beeper's fallback, the COM steps' clean-up and SoundLock between threads.
#include "led_service/nas_beep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio.h"
#include "platform/beeper.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "temp_machine.h"

namespace audio = platform::audio;
namespace beeper = platform::beeper;
namespace com = platform::com;
namespace registry = platform::registry;
using platform::BYTE;
using platform::DWORD;

namespace {

using namespace std::chrono_literals;

// What reached the sound hardware, in order.
struct Sound {
  // kFile is a play_file call, kBeeper a record written to the beeper device and kBeep the beep()
  // fallback; their order also indexes PrintTo's names.
  enum Kind { kFile, kBeeper, kBeep } kind;
  // Zero for files; for tones both are filled, so a fallback beep equals its beeper tone except in
  // kind.
  DWORD duration = 0;
  DWORD frequency = 0;
  std::wstring file;
  bool operator==(const Sound&) const = default;
};

void PrintTo(const Sound& s, std::ostream* os) {
  static const char* const kKinds[] = {"file", "beeper", "beep"};
  *os << kKinds[s.kind] << " " << s.duration << "@" << s.frequency << " " << platform::codepage::wide_to_utf8(s.file);
}

Sound File(std::wstring path) { return {Sound::kFile, 0, 0, std::move(path)}; }
Sound Beeper(DWORD duration, DWORD frequency) { return {Sound::kBeeper, duration, frequency, {}}; }

// Three copies in order: a two-tone cycle {a, b} becomes a, b, a, b, a, b, which is six sounds.
std::vector<Sound> Repeat3(const std::vector<Sound>& once) {
  std::vector<Sound> out;
  for (int i = 0; i < 3; ++i) out.insert(out.end(), once.begin(), once.end());
  return out;
}

const std::vector<Sound> kRaidTones = Repeat3({Beeper(200, 1975), Beeper(500, 1567)});
// Nine identical 50 ms tones; TonePatternsKeepTheirWaits checks the longer wait after every third.
const std::vector<Sound> kSysErrorTones = Repeat3({Beeper(50, 1975), Beeper(50, 1975), Beeper(50, 1975)});

// The sound file, the playback device and the beeper, recording into one timeline.
class FakeSound final : public audio::AudioAccess, public beeper::BeeperAccess {
 public:
  // A name the alarm accepts, so the file is played unless a test resets or replaces it.
  std::optional<std::wstring> device = L"Speakers (USB Audio Device)";
  bool play_fails = false;
  bool beeper_present = true;
  int refused_writes = 0;  // the next this many beeper writes fail; -1 all
  // Runs inside the first beeper write, after it was recorded.
  std::function<void()> during_first_tone;

  // Copies under the lock, so the test thread can read while an alarm thread still records.
  std::vector<Sound> timeline() {
    std::lock_guard lock(mutex_);
    return timeline_;
  }
  // When each sound of the timeline began, in appliance milliseconds.
  std::vector<std::uint64_t> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

  std::optional<std::wstring> default_playback_device() override {
    std::lock_guard lock(mutex_);
    // Stamped on each lookup, so the first tone's wait can be measured from the alarm's device
    // check.
    device_asked_at_ = platform::time::tick_count64();
    return device;
  }
  // When the playback device was last asked for, in appliance milliseconds.
  std::uint64_t device_asked_at() {
    std::lock_guard lock(mutex_);
    return device_asked_at_;
  }

  // Recorded even when failing, so a failed playback shows ahead of the tones that replace it.
  bool play_file(std::wstring_view windows_path) override {
    record(File(std::wstring(windows_path)));
    return !play_fails;
  }

  // Takes frequency first but stores duration first, matching Beeper(duration, frequency).
  bool beep(DWORD frequency, DWORD duration_ms) override {
    record({Sound::kBeep, duration_ms, frequency, {}});
    return true;
  }

  // Without a beeper the open fails with file-not-found and out stays untouched; otherwise writes
  // come back to this fake through Device, which holds a reference, so the fake must outlive it.
  DWORD open(std::unique_ptr<platform::devices::Device>& out) override {
    if (!beeper_present) return platform::kErrorFileNotFound;
    out = std::make_unique<Device>(*this);
    return platform::kErrorSuccess;
  }

 private:
  class Device final : public platform::devices::Device {
   public:
    explicit Device(FakeSound& owner) : owner_(owner) {}
    DWORD write(std::span<const BYTE> data, DWORD& written) override { return owner_.write(data, written); }

   private:
    FakeSound& owner_;
  };

  // Least significant byte first: C8 00 00 00 gives 200; the top byte is widened to DWORD before
  // the 24-bit shift so it is not shifted as an int.
  static DWORD LittleEndian(std::span<const BYTE> b) { return b[0] | b[1] << 8 | b[2] << 16 | DWORD{b[3]} << 24; }

  // Refusal comes before the size check and the recording, so a refused tone never appears as a
  // beeper sound.
  DWORD write(std::span<const BYTE> data, DWORD& written) {
    {
      std::lock_guard lock(mutex_);
      if (refused_writes != 0) {
        // -1 never counts down and refuses every write; a positive count runs down to 0, after
        // which writes succeed.
        if (refused_writes > 0) --refused_writes;
        return platform::kErrorGenFailure;
      }
    }
    // The record holds the duration in bytes 0 to 3 and the frequency in bytes 4 to 7, both
    // little-endian.
    if (data.size() != beeper::kRecordSize) return platform::kErrorInvalidParameter;
    record(Beeper(LittleEndian(data.first(4)), LittleEndian(data.subspan(4))));
    written = beeper::kRecordSize;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      // Emptied under the lock, so the hook runs for one write only; it then runs outside mutex_,
      // so it can block without stopping other threads' recording.
      hook = std::exchange(during_first_tone, nullptr);
    }
    if (hook) hook();
    return platform::kErrorSuccess;
  }

  // Both vectors grow under one lock, so times()[i] is when timeline()[i] began.
  void record(Sound sound) {
    std::lock_guard lock(mutex_);
    timeline_.push_back(std::move(sound));
    times_.push_back(platform::time::tick_count64());
  }

  std::mutex mutex_;
  std::vector<Sound> timeline_;
  std::vector<std::uint64_t> times_;
  std::uint64_t device_asked_at_ = 0;
};

constexpr const wchar_t* kOrvikaFolder = L"C:\\Windows\\SysWOW64\\Vorlane";
constexpr const wchar_t* kTamblorFolder = L"C:\\Windows\\SysWOW64\\TamblorNas";
// Its presence under the 64-bit view selects kOrvikaFolder and its absence kTamblorFolder, as
// TakesTheFileFromTheMakerTreeOfEachAlarm expects.
constexpr const wchar_t* kMakerProbe = L"SOFTWARE\\ORVIKA\\NAS";

class NASBeepTest : public ::testing::Test {
 protected:
  NASBeepTest() : audio_(sound_), beeper_(sound_) {
    platform::files::ensure_drive_c();
    platform::time::set_scale(1000);  // the patterns' waits pass in milliseconds
    // Every test starts with the probe key; an ASSERT failing in the helper returns only from the
    // helper.
    SetOrvika(true);
  }
  ~NASBeepTest() override { platform::time::set_scale(saved_scale_); }

  static void SetOrvika(bool orvika) {
    if (orvika) {
      registry::Key key;
      ASSERT_EQ(registry::create_key(registry::Root::kLocalMachine, kMakerProbe,
                                     registry::kKeyAllAccess | registry::kKeyWow64_64Key, key, nullptr),
                platform::kErrorSuccess);
    } else {
      ASSERT_EQ(registry::delete_key_tree(registry::Root::kLocalMachine, kMakerProbe, registry::kKeyWow64_64Key),
                platform::kErrorSuccess);
    }
  }

  // map_path gives the host path of the Windows folder on the temporary machine; the fake never
  // reads the content, only the file's presence matters.
  static void PutFile(const std::wstring& folder, const std::wstring& name) {
    const auto mapped = platform::files::map_path(folder);
    ASSERT_TRUE(mapped);
    std::filesystem::create_directories(*mapped);
    std::ofstream(*mapped / platform::codepage::wide_to_utf8(name)) << "RIFF";
  }

  static void PutSoundFiles(const std::wstring& folder) {
    PutFile(folder, L"raiderr.wav");
    PutFile(folder, L"syserr.wav");
  }

  testing_support::TempMachine machine_;
  // Initialised before the constructor body sets 1000, so the destructor restores the scale the
  // test began with.
  double saved_scale_ = platform::time::scale();
  FakeSound sound_;
  // Declared after sound_, so these are destroyed before the fake they point at.
  audio::ScopedAudioAccess audio_;
  beeper::ScopedBeeperAccess beeper_;
};

TEST_F(NASBeepTest, PlaysTheFileThroughASuitableDeviceElseTheTonePattern) {
  struct Case {
    const char* name;
    std::optional<std::wstring> device;
    bool files_present;
    bool play_fails;
    bool plays_file;  // asks the device to play the file
  };
  // Only High Definition Audio in exactly this case is refused; the lower-case name still plays
  // the file.
  const std::vector<Case> cases = {
      {"suitable device, file present", L"Speakers (USB Audio Device)", true, false, true},
      {"name differs only in case", L"Speakers (high definition audio device)", true, false, true},
      {"High Definition Audio inside parentheses", L"Speakers (High Definition Audio Device)", true, false, false},
      {"High Definition Audio as the whole name", L"High Definition Audio", true, false, false},
      {"no playback device", std::nullopt, true, false, false},
      {"sound file missing", L"Speakers (USB Audio Device)", false, false, false},
      {"playback fails", L"Speakers (USB Audio Device)", true, true, true},
  };
  const std::wstring folder = kOrvikaFolder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one temporary machine, so the last case's files are removed first.
    std::filesystem::remove_all(*platform::files::map_path(folder));
    if (c.files_present) PutSoundFiles(folder);
    FakeSound sound;
    sound.device = c.device;
    sound.play_fails = c.play_fails;
    audio::ScopedAudioAccess audio(sound);
    beeper::ScopedBeeperAccess beeper(sound);

    NASBeep beep;
    beep.PlayRaidError();
    beep.PlaySysError();

    std::vector<Sound> expected;
    // File first, then tones when none played or playback failed: "playback fails" expects the
    // RAID file, six tones, the system-error file and nine tones, 17 sounds.
    auto expect_alarm = [&](const std::wstring& file, const std::vector<Sound>& tones) {
      if (c.plays_file) expected.push_back(File(folder + L"\\" + file));
      if (!c.plays_file || c.play_fails) expected.insert(expected.end(), tones.begin(), tones.end());
    };
    expect_alarm(L"raiderr.wav", kRaidTones);
    expect_alarm(L"syserr.wav", kSysErrorTones);
    EXPECT_EQ(sound.timeline(), expected);
  }
}

// The fake devices sound in no time, so the appliance time between two tones is the pattern's wait
// between them: each must pass at least in full, wherever in the pattern it stands. The first is
// counted from the alarm's look for a playback device (there is none), its last step before the
// pattern; at this scale the work around the waits stays well below the shortest of them.
TEST_F(NASBeepTest, TonePatternsKeepTheirWaits) {
  platform::time::set_scale(100);
  struct Case {
    const char* name;
    void (NASBeep::*alarm)();
    std::vector<Sound> tones;
    std::vector<std::uint64_t> waits;  // before each tone, then after the last
  };
  // Marks are the device lookup, each tone and the return, so n tones give n + 1 waits: seven for
  // RAID, the last 0, and ten for the system error, the last 1000.
  const std::vector<Case> cases = {
      {"RAID", &NASBeep::PlayRaidError, kRaidTones, {100, 100, 100, 100, 100, 100, 0}},
      {"system error", &NASBeep::PlaySysError, kSysErrorTones, {0, 50, 50, 1000, 50, 50, 1000, 50, 50, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSound sound;
    sound.device.reset();
    audio::ScopedAudioAccess audio(sound);
    beeper::ScopedBeeperAccess beeper(sound);

    NASBeep beep;
    (beep.*c.alarm)();
    // Taken after the return, so the wait after the last tone is measured too.
    const std::uint64_t end = platform::time::tick_count64();

    ASSERT_EQ(sound.timeline(), c.tones);
    std::vector<std::uint64_t> marks = sound.times();
    marks.insert(marks.begin(), sound.device_asked_at());
    marks.push_back(end);
    ASSERT_EQ(marks.size(), c.waits.size() + 1);
    for (std::size_t i = 0; i < c.waits.size(); ++i) EXPECT_GE(marks[i + 1] - marks[i], c.waits[i]) << "wait " << i;
  }
}

TEST_F(NASBeepTest, EachToneFallsBackToTheSystemToneAlone) {
  sound_.device.reset();
  struct Case {
    const char* name;
    bool beeper_present;
    int refused_writes;
    std::size_t fallbacks;  // the first this many tones
  };
  // Both "no beeper", failing at open, and refuse-all, failing at each write, replace all six
  // tones.
  const std::vector<Case> cases = {
      {"beeper takes every tone", true, 0, 0},
      {"no beeper", false, 0, 6},
      {"beeper refuses every write", true, -1, 6},
      {"beeper refuses one write, the next tone tries it again", true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSound sound;
    sound.device.reset();
    sound.beeper_present = c.beeper_present;
    sound.refused_writes = c.refused_writes;
    audio::ScopedAudioAccess audio(sound);
    beeper::ScopedBeeperAccess beeper(sound);

    NASBeep().PlayRaidError();

    std::vector<Sound> expected = kRaidTones;
    // Only the kind changes; with one refused write the second tone's write reaches the beeper
    // again.
    for (std::size_t i = 0; i < c.fallbacks; ++i) expected[i].kind = Sound::kBeep;
    EXPECT_EQ(sound.timeline(), expected);
  }
}

TEST_F(NASBeepTest, TakesTheFileFromTheMakerTreeOfEachAlarm) {
  PutSoundFiles(kOrvikaFolder);
  PutSoundFiles(kTamblorFolder);
  NASBeep beep;
  beep.PlayRaidError();
  // The same object follows the key's removal, so the folder is chosen per alarm, not when the
  // object is made.
  SetOrvika(false);
  beep.PlayRaidError();
  beep.PlaySysError();
  EXPECT_EQ(sound_.timeline(),
            (std::vector<Sound>{File(std::wstring(kOrvikaFolder) + L"\\raiderr.wav"),
                                File(std::wstring(kTamblorFolder) + L"\\raiderr.wav"),
                                File(std::wstring(kTamblorFolder) + L"\\syserr.wav")}));
}

TEST_F(NASBeepTest, EndsItsComUseAndKeepsTheLastResult) {
  PutSoundFiles(kOrvikaFolder);
  const std::wstring file = std::wstring(kOrvikaFolder) + L"\\raiderr.wav";
  struct Case {
    const char* name;
    std::optional<com::Apartment> thread_apartment;  // COM use the thread had before
    bool device;
    int played;
    com::HRESULT last_result;
  };
  const std::vector<Case> cases = {
      {"thread without COM", std::nullopt, true, 1, com::kSOk},
      {"thread without COM, no device", std::nullopt, false, 0, com::kENotFound},
      // The single-threaded initialisation fails there, but COM is usable and stays as it was.
      {"multithreaded thread", com::Apartment::kMultiThreaded, true, 1, com::kSOk},
      {"single-threaded thread", com::Apartment::kSingleThreaded, true, 1, com::kSOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on a new thread, so it starts without COM and leaves nothing for the next.
    std::thread([&] {
      if (c.thread_apartment) {
        ASSERT_EQ(com::initialize(*c.thread_apartment), com::kSOk);
      }
      if (c.device) {
        // Set on the worker, which is joined before the next case, so no other thread touches
        // sound_ meanwhile.
        sound_.device = L"Speakers";
      } else {
        sound_.device.reset();
      }
      NASBeep beep;
      EXPECT_EQ(beep.PlayWave(file), c.played);
      // Without a device PlayWave returns 0 and LastResult keeps kENotFound.
      EXPECT_EQ(beep.LastResult, c.last_result);
      // The apartment and initialisation count are as before the call: PlayWave undid its own
      // initialisation.
      EXPECT_EQ(com::current_apartment(), c.thread_apartment);
      EXPECT_EQ(com::initialize_count(), c.thread_apartment ? 1u : 0u);
      if (c.thread_apartment) com::uninitialize();
    }).join();
  }
}

TEST_F(NASBeepTest, AnAlarmRequestedDuringAnotherStartsAfterIt) {
  sound_.device.reset();
  std::promise<void> first_tone, go_on;
  // Blocks the system error's first beeper write until go_on, holding that alarm mid-pattern.
  sound_.during_first_tone = [&] {
    first_tone.set_value();
    go_on.get_future().wait();
  };
  std::thread system_error([] { NASBeep().PlaySysError(); });
  // The system error now owns the sound before the RAID alarm is requested.
  first_tone.get_future().wait();
  std::thread raid([] { NASBeep().PlayRaidError(); });
  // Unlocked, the RAID alarm would sound its tones within this time.
  std::this_thread::sleep_for(50ms);
  go_on.set_value();
  system_error.join();
  raid.join();

  // All nine system-error tones come before all six RAID tones, none interleaved.
  std::vector<Sound> expected = kSysErrorTones;
  expected.insert(expected.end(), kRaidTones.begin(), kRaidTones.end());
  EXPECT_EQ(sound_.timeline(), expected);
  EXPECT_EQ(NASBeep::SoundLockRefs.load(), 0);
}

TEST_F(NASBeepTest, AcknowledgementTonesHoldTheLockAgainstAnAlarm) {
  sound_.device.reset();
  std::thread raid;
  {
    NASBeep beep;
    // The test holds SoundLock across two PlayTone calls, as an acknowledgement would.
    std::lock_guard lock(NASBeep::SoundLock);
    beep.PlayTone(50, 1975);
    raid = std::thread([] { NASBeep().PlayRaidError(); });
    std::this_thread::sleep_for(50ms);  // the acknowledgement's wait, long enough for the alarm to try
    beep.PlayTone(50, 1975);
  }
  // The lock was released at the end of the block; only then could the alarm sound.
  raid.join();
  std::vector<Sound> expected = {Beeper(50, 1975), Beeper(50, 1975)};
  expected.insert(expected.end(), kRaidTones.begin(), kRaidTones.end());
  EXPECT_EQ(sound_.timeline(), expected);
}

}  // namespace

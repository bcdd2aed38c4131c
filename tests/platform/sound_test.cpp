// Sound output, the beeper device and the sound log over the machine backends, and the COM view of
// the default playback endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/audio.h"
#include "platform/beeper.h"
#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/sound_log.h"
#include "platform/time.h"
#include "temp_machine.h"

namespace audio = platform::audio;
namespace beeper = platform::beeper;
namespace com = platform::com;
namespace devices = platform::devices;
namespace sound_log = platform::sound_log;
using platform::BYTE;
using platform::DWORD;
using sound_log::Source;

namespace {

using namespace std::chrono_literals;

// ---- WAV files built chunk by chunk, so broken ones are easy to describe ----------------------

std::string le(std::uint32_t value, int bytes) {
  // Emits the low `bytes` bytes of `value`, least significant first, as RIFF stores integers;
  // le(48000, 4) gives 0x80, 0xBB, 0x00, 0x00 because 48000 is 0xBB80.
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A chunk is its four-character id, a 4-byte size and the body; `declared` lets a case state a
// size the body does not have, as the 0xFFFFFFFF data chunk does.
std::string chunk(std::string_view id, std::string_view body, std::optional<std::uint32_t> declared = {}) {
  std::string out(id);
  out += le(declared.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out += body;
  // Odd bodies get one pad byte that the size does not count, so "abc" becomes a 12-byte chunk of
  // declared size 3 and a reader must skip the pad to find the next id.
  if (body.size() % 2) out += '\0';
  return out;
}

// PCM, mono, 48 kHz, 16 bits: 96 bytes a millisecond unless `byte_rate` says otherwise.
std::string fmt_chunk(std::uint32_t byte_rate = 96000, std::string_view extra = {}) {
  // Fields in order: format tag, channels, sample rate, byte rate, block align, bits per sample, a
  // 16-byte body that `extra` lengthens; the expected lengths divide the data size by the byte
  // rate.
  return chunk("fmt ", le(1, 2) + le(1, 2) + le(48000, 4) + le(byte_rate, 4) + le(2, 2) + le(16, 2) + std::string(extra));
}

std::string samples(DWORD ms) { return std::string(std::size_t{96} * ms, '\x10'); }

std::string riff(std::string_view form, const std::vector<std::string>& chunks) {
  std::string body(form);
  for (const auto& c : chunks) body += c;
  // The RIFF size covers the form type and every chunk but not the 8-byte RIFF header: the form
  // plus a bare fmt chunk gives 4 + 24 = 28.
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

}  // namespace

namespace platform::sound_log {
// Found by gtest through the namespace of Entry, so failed comparisons of log entries print their
// fields; the wide file name is converted to UTF-8 for the stream.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << static_cast<int>(e.source) << ", " << e.time << ", " << e.duration_ms << " ms, " << e.frequency
      << " Hz, " << platform::codepage::wide_to_utf8(e.file) << "}";
}
}  // namespace platform::sound_log

namespace {

class SoundTest : public ::testing::Test {
 protected:
  // Sounds last their length in appliance time; a fast clock keeps the tests quick.
  SoundTest() {
    // Runs after machine_ has been constructed, as members are built before the constructor body;
    // put_file relies on map_path finding drive C:.
    platform::files::ensure_drive_c();
    platform::time::set_scale(1000);
  }
  // saved_scale_ was read during member initialisation, before the constructor set 1000, so this
  // puts back the scale the test started with.
  ~SoundTest() override { platform::time::set_scale(saved_scale_); }

  // Writes `bytes` at the Windows path `path` on the machine's drive C:.
  static void put_file(const std::wstring& path, const std::string& bytes) {
    const auto mapped = platform::files::map_path(path);
    // An assertion in a void helper only returns from put_file; the calling test goes on, marked
    // failed.
    ASSERT_TRUE(mapped);
    std::filesystem::create_directories(mapped->parent_path());
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before any sound reads it.
    std::ofstream(*mapped, std::ios::binary) << bytes;
  }

  static std::vector<sound_log::Entry> played(Source source) {
    std::vector<sound_log::Entry> out;
    for (auto& entry : sound_log::load()) {
      if (entry.source == source) out.push_back(std::move(entry));
    }
    return out;
  }

  testing_support::TempMachine machine_;
  double saved_scale_ = platform::time::scale();
};

// ---- The default playback endpoint ------------------------------------------------------------

void on_fresh_thread(const std::function<void()>& body) { std::thread(body).join(); }

TEST_F(SoundTest, DefaultEndpointNamesThePlaybackDevice) {
  // A new thread starts with COM uninitialised whatever earlier tests did on the main thread,
  // which the first expectation needs.
  on_fresh_thread([] {
    std::unique_ptr<com::AudioDeviceEnumerator> enumerator;
    EXPECT_EQ(com::create_audio_device_enumerator(enumerator), com::kCoENotInitialized);
    ASSERT_EQ(com::initialize(com::Apartment::kSingleThreaded), com::kSOk);
    ASSERT_EQ(com::create_audio_device_enumerator(enumerator), com::kSOk);

    std::unique_ptr<com::AudioEndpoint> endpoint;
    // No playback device has been saved yet, so the render endpoint is missing and the out pointer
    // stays empty.
    EXPECT_EQ(enumerator->get_default_audio_endpoint(com::DataFlow::kRender, com::Role::kConsole, endpoint),
              com::kENotFound);
    EXPECT_FALSE(endpoint);

    ASSERT_EQ(audio::save_playback_device(L"スピーカー (USB Audio)"), platform::kErrorSuccess);
    EXPECT_EQ(enumerator->get_default_audio_endpoint(com::DataFlow::kCapture, com::Role::kConsole, endpoint),
              com::kENotFound);
    ASSERT_EQ(enumerator->get_default_audio_endpoint(com::DataFlow::kRender, com::Role::kConsole, endpoint), com::kSOk);
    // The endpoint keeps the device it was obtained for.
    ASSERT_EQ(audio::save_playback_device(std::nullopt), platform::kErrorSuccess);

    std::unique_ptr<com::PropertyStore> properties;
    // A read-write request, 0x2, is refused with access denied, while kStgmRead succeeds on the
    // next line.
    EXPECT_EQ(endpoint->open_property_store(0x2 /* read-write */, properties), com::kEAccessDenied);
    ASSERT_EQ(endpoint->open_property_store(com::kStgmRead, properties), com::kSOk);
    com::Variant name;
    ASSERT_EQ(properties->get_value(com::PropertyKey::kDeviceFriendlyName, name), com::kSOk);
    EXPECT_EQ(std::get<std::wstring>(name), L"スピーカー (USB Audio)");
    com::prop_variant_clear(name);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(name));
    com::uninitialize();
  });
}

TEST_F(SoundTest, PlaybackDeviceStateRoundTrips) {
  // A fresh machine has no saved device, which reads as nullopt and differs from a saved empty
  // name.
  EXPECT_EQ(audio::load_playback_device(), std::nullopt);
  for (const std::wstring name : {L"Speakers (High Definition Audio Device)", L""}) {
    ASSERT_EQ(audio::save_playback_device(name), platform::kErrorSuccess);
    EXPECT_EQ(audio::load_playback_device(), name);
  }
  // A name containing a newline is refused and leaves the stored empty name in place.
  EXPECT_EQ(audio::save_playback_device(L"two\nlines"), platform::kErrorInvalidParameter);
  EXPECT_EQ(audio::load_playback_device(), L"");
  ASSERT_EQ(audio::save_playback_device(std::nullopt), platform::kErrorSuccess);
  EXPECT_EQ(audio::load_playback_device(), std::nullopt);
}

// ---- Sound files ------------------------------------------------------------------------------

TEST_F(SoundTest, PlaysWavFilesForTheirLengthAndRefusesTheRest) {
  // A playback device must be saved or no file plays, as the next test shows.
  ASSERT_EQ(audio::save_playback_device(L"Speakers (USB Audio)"), platform::kErrorSuccess);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<DWORD> duration_ms;  // nothing: does not play
  };
  // Worked lengths: 144 bytes at 96 a millisecond is 1.5 ms, logged as 2, so a part millisecond is
  // not dropped; the data chunk declaring 0xFFFFFFFF holds 24000 bytes and plays 250 ms, so only
  // bytes present count; cutting at 20 bytes keeps the 12-byte RIFF header and form plus the fmt
  // id and size, with no body; the 18-byte fmt and the padded 3-byte LIST chunk must both be
  // stepped over to reach the data.
  const std::vector<Case> cases = {
      {"plain PCM", riff("WAVE", {fmt_chunk(), chunk("data", samples(1500))}), 1500},
      {"longer format chunk, odd-sized chunk before the data",
       riff("WAVE", {fmt_chunk(96000, std::string("\0\0", 2)), chunk("LIST", "abc"), chunk("data", samples(40))}), 40},
      {"data chunk longer than the file", riff("WAVE", {fmt_chunk(), chunk("data", samples(250), 0xFFFFFFFF)}), 250},
      {"rounded to the millisecond", riff("WAVE", {fmt_chunk(), chunk("data", std::string(144, '\0'))}), 2},
      {"not RIFF", "RIFX" + riff("WAVE", {fmt_chunk(), chunk("data", samples(10))}).substr(4), std::nullopt},
      {"not WAVE", riff("AVI ", {fmt_chunk(), chunk("data", samples(10))}), std::nullopt},
      {"data before format", riff("WAVE", {chunk("data", samples(10)), fmt_chunk()}), std::nullopt},
      {"zero byte rate", riff("WAVE", {fmt_chunk(0), chunk("data", samples(10))}), std::nullopt},
      {"short format chunk", riff("WAVE", {chunk("fmt ", "12345678"), chunk("data", samples(10))}), std::nullopt},
      {"no data chunk", riff("WAVE", {fmt_chunk()}), std::nullopt},
      {"cut in the header", riff("WAVE", {fmt_chunk()}).substr(0, 20), std::nullopt},
      {"empty", "", std::nullopt},
  };
  std::vector<sound_log::Entry> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::wstring path = L"C:\\Windows\\SysWOW64\\Vorlane\\sound" + std::to_wstring(i) + L".wav";
    put_file(path, cases[i].bytes);
    EXPECT_EQ(audio::play_sound(path, audio::kSndFilename | audio::kSndNodefault), cases[i].duration_ms.has_value());
    // Expected entries have an empty time, matched by blanking the logged times below, and
    // frequency 0 for a file.
    if (cases[i].duration_ms) expected.push_back({Source::kSoundFile, "", *cases[i].duration_ms, 0, path});
  }
  auto logged = played(Source::kSoundFile);
  // Times come from the clock and cannot be predicted, so they are cleared before comparing; the
  // comparison still checks order and that refused files added no entry.
  for (auto& entry : logged) entry.time.clear();
  EXPECT_EQ(logged, expected);
}

TEST_F(SoundTest, PlaysOnlyFilesThroughAPresentDevice) {
  const std::wstring wav = L"c:\\WINDOWS\\syswow64\\TamblorNas\\syserr.wav";  // found whatever the case
  put_file(L"C:\\Windows\\SysWOW64\\TamblorNas\\syserr.wav", riff("WAVE", {fmt_chunk(), chunk("data", samples(20))}));
  // The file exists, but with no playback device saved the call fails.
  EXPECT_FALSE(audio::play_sound(wav, audio::kSndFilename));  // no playback device
  ASSERT_EQ(audio::save_playback_device(L"Speakers"), platform::kErrorSuccess);
  struct Case {
    std::wstring sound;
    DWORD flags;
    bool played;
  };
  const std::vector<Case> cases = {
      {wav, audio::kSndFilename | audio::kSndSync, true},
      {wav, audio::kSndFilename | audio::kSndNodefault, true},
      {wav, audio::kSndNodefault, false},             // not named as a file
      {wav, audio::kSndFilename | 0x0001, false},     // asynchronous
      {L"C:\\Windows\\SysWOW64\\TamblorNas\\missing.wav", audio::kSndFilename, false},
      {L"C:\\Windows\\SysWOW64\\TamblorNas", audio::kSndFilename, false},  // a folder
      {L"Q:\\syserr.wav", audio::kSndFilename, false},                     // an unmapped drive
  };
  for (const auto& c : cases) EXPECT_EQ(audio::play_sound(c.sound, c.flags), c.played) << c.flags;
  // Only the two successful cases are logged; neither the call before the device was saved nor any
  // refused case adds an entry.
  EXPECT_EQ(played(Source::kSoundFile).size(), 2u);
}

// ---- The beeper device ------------------------------------------------------------------------

TEST_F(SoundTest, BeeperStateRoundTrips) {
  EXPECT_EQ(beeper::load_state(), beeper::BeeperState{});
  for (const beeper::BeeperState state : {beeper::BeeperState{true, true}, {true, false}, {false, false}}) {
    ASSERT_EQ(beeper::save_state(state), platform::kErrorSuccess);
    EXPECT_EQ(beeper::load_state(), state);
  }
  // The second flag without the first is refused.
  EXPECT_EQ(beeper::save_state({false, true}), platform::kErrorInvalidParameter);
}

TEST_F(SoundTest, DevicePathsReachTheBeeperByName) {
  std::unique_ptr<devices::Device> device;
  // Even the right name is not found before any beeper state is saved.
  EXPECT_EQ(devices::open_for_writing(L"\\\\.\\BeepDev", device), platform::kErrorFileNotFound);  // none yet
  ASSERT_EQ(beeper::save_state({true, false}), platform::kErrorSuccess);
  for (const wchar_t* path : {L"\\\\.\\BeepDev", L"\\\\.\\beepdev", L"\\\\?\\BEEPDEV"}) {
    device.reset();
    EXPECT_EQ(devices::open_for_writing(path, device), platform::kErrorSuccess) << path;
    EXPECT_TRUE(device);
  }
  // Refused: no prefix, a longer name, an empty name, a server path and a drive path.
  for (const wchar_t* path : {L"BeepDev", L"\\\\.\\BeepDev2", L"\\\\.\\", L"\\\\server\\BeepDev", L"C:\\BeepDev"}) {
    device.reset();
    EXPECT_EQ(devices::open_for_writing(path, device), platform::kErrorFileNotFound) << path;
    EXPECT_FALSE(device);
  }
}

TEST_F(SoundTest, BeeperLogsEachRecordAndRefusesWhenToldTo) {
  ASSERT_EQ(beeper::save_state({true, false}), platform::kErrorSuccess);
  std::unique_ptr<devices::Device> device;
  ASSERT_EQ(devices::open_for_writing(L"\\\\.\\BeepDev", device), platform::kErrorSuccess);

  // Two little-endian 32-bit values, length then frequency: bytes 0x2C, 0x01 make 0x012C = 300 and
  // 0xBB, 0x07 make 0x07BB = 1979.
  const std::vector<BYTE> record = {0x2C, 0x01, 0, 0, 0xBB, 0x07, 0, 0};  // 300 ms at 1979 Hz
  DWORD written = 99;
  EXPECT_EQ(device->write(record, written), platform::kErrorSuccess);
  EXPECT_EQ(written, 8u);
  // A 7-byte record is shorter than the 8 the layout needs, so it is refused and reports nothing
  // written.
  EXPECT_EQ(device->write(std::span(record).first(7), written), beeper::kBadRecordError);
  EXPECT_EQ(written, 0u);

  // The flag is looked at on each write, so an open device starts refusing.
  ASSERT_EQ(beeper::save_state({true, true}), platform::kErrorSuccess);
  EXPECT_EQ(device->write(record, written), beeper::kFailedWriteError);

  auto logged = played(Source::kBeeper);
  // Neither the short record nor the refused write reached the log; only the first write did.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].duration_ms, 300u);
  EXPECT_EQ(logged[0].frequency, 1979u);
}

// ---- Every sound lasts its length in appliance time -------------------------------------------

TEST_F(SoundTest, SoundsLastTheirLengthInApplianceTime) {
  ASSERT_EQ(audio::save_playback_device(L"Speakers"), platform::kErrorSuccess);
  ASSERT_EQ(beeper::save_state({true, false}), platform::kErrorSuccess);
  const std::wstring wav = L"C:\\alarm.wav";
  put_file(wav, riff("WAVE", {fmt_chunk(), chunk("data", samples(1500))}));
  std::unique_ptr<devices::Device> device;
  ASSERT_EQ(devices::open_for_writing(L"\\\\.\\BeepDev", device), platform::kErrorSuccess);

  struct Case {
    const char* name;
    DWORD length_ms;
    std::function<bool()> sound;
  };
  const std::vector<Case> cases = {
      {"sound file", 1500, [&] { return audio::play_sound(wav, audio::kSndFilename); }},
      {"system tone", 200, [] { return audio::beep(1975, 200); }},
      {"beeper record", 500,
       [&] {
         // 0x01F4 = 500 ms at 0x061F = 1567 Hz, the same layout as the record in the previous
         // test.
         const std::vector<BYTE> record = {0xF4, 0x01, 0, 0, 0x1F, 0x06, 0, 0};
         DWORD written = 0;
         return device->write(record, written) == platform::kErrorSuccess;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake clock per case, so each sound's length counts from its own start.
    platform::time::FakeClock clock;
    platform::time::ScopedFakeClock installed(clock);
    auto done = std::async(std::launch::async, c.sound);
    // Blocks until the sound's thread is waiting on the fake clock, so the advances below count
    // from the moment the sound began.
    ASSERT_TRUE(clock.await_waiter());
    EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
    // One millisecond short of the length, the sound must still be running.
    clock.advance(std::chrono::milliseconds(c.length_ms - 1));
    EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
    clock.advance(1ms);
    // The sound ends only once the clock reaches its full length; get() returns whether it played.
    EXPECT_TRUE(done.get());
  }
  EXPECT_EQ(sound_log::load().size(), 3u);
}

// ---- The sound log ----------------------------------------------------------------------------

TEST_F(SoundTest, SoundLogMergesTheThreeLogsByTime) {
  const auto base = std::chrono::sys_days{std::chrono::January / 31 / 2025} + 9h + 5min;
  platform::time::FakeClock clock(base);
  platform::time::ScopedFakeClock installed(clock);
  // Sets only the wall clock, which stamps log entries; each offset counts from base, not from the
  // previous entry.
  auto at = [&](std::chrono::microseconds offset) { clock.set_wall(base + offset); };

  // Appended out of time order: the beep is latest but written first, so load must sort across the
  // three logs.
  at(2s);
  sound_log::append(Source::kBeep, 50, 1975, {});
  at(1s);
  sound_log::append(Source::kSoundFile, 1500, 0, L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav");
  at(1s);
  sound_log::append(Source::kBeeper, 200, 1975, {});  // same time as the file: after it
  at(2ms);
  sound_log::append(Source::kBeeper, 500, 1567, {});
  // Malformed lines written straight into the beeper's own log file; load skips them, as the
  // expected list has no extra entries.
  std::ofstream(sound_log::log_path(Source::kBeeper), std::ios::app) << "garbage\n2025\tx\t1\n";

  // Timestamps carry six fractional digits and a Z, so base plus 2 ms reads .002000.
  const std::vector<sound_log::Entry> expected = {
      {Source::kBeeper, "2025-01-31T09:05:00.002000Z", 500, 1567, L""},
      {Source::kSoundFile, "2025-01-31T09:05:01.000000Z", 1500, 0, L"C:\\Windows\\SysWOW64\\Vorlane\\raiderr.wav"},
      {Source::kBeeper, "2025-01-31T09:05:01.000000Z", 200, 1975, L""},
      {Source::kBeep, "2025-01-31T09:05:02.000000Z", 50, 1975, L""},
  };
  EXPECT_EQ(sound_log::load(), expected);
}

}  // namespace

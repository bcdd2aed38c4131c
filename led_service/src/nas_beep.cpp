/*
 * Plays the service's two alarms. PlayAlarm holds the static SoundLock and tries the product
 * folder's wave file through PlayWave; if that fails, it plays the step pattern three times
 * through PlayTone. PlayWave asks COM for the default console playback device's friendly name and
 * declines the file when the name contains "High Definition Audio". PlayTone writes an 8-byte
 * record to the beeper device and falls back to the platform beep. SoundLockRefs counts the
 * NASBeep objects alive, and LastResult keeps the last COM result.
 */
#include "led_service/nas_beep.h"

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "foundation/maker_tree.h"
#include "platform/audio.h"
#include "platform/byte_order.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/time.h"

namespace com = platform::com;
using platform::BYTE;
using platform::DWORD;

// Shared by both alarm threads and the snooze acknowledgement, so only one sound plays at a time.
platform::CriticalSection NASBeep::SoundLock;
std::atomic<long> NASBeep::SoundLockRefs{0};

namespace {

constexpr std::wstring_view kBeeperDevice = L"\\\\.\\BeepDev";
constexpr std::wstring_view kUnsuitableDevice = L"High Definition Audio";

// One step of a tone pattern: a wait, or a tone (duration and frequency).
struct Step {
  DWORD wait_ms;
  DWORD tone_ms;
  DWORD frequency;
};
constexpr Step Wait(DWORD ms) { return {ms, 0, 0}; }
constexpr Step Tone(DWORD ms, DWORD hz) { return {0, ms, hz}; }

// One RAID pattern lasts 100+200+100+500 = 900 ms, about 2.7 s for three repeats; one system
// pattern lasts 3×50+2×50+1000 = 1250 ms, 3.75 s for three.
constexpr std::array kRaidErrorPattern{Wait(100), Tone(200, 1975), Wait(100), Tone(500, 1567)};
constexpr std::array kSysErrorPattern{Tone(50, 1975), Wait(50), Tone(50, 1975), Wait(50), Tone(50, 1975), Wait(1000)};
constexpr int kPatternRepeats = 3;

// The beeper's record: duration, then frequency, 32 bits each, little-endian.
std::array<BYTE, 8> BeepRecord(DWORD duration, DWORD frequency) {
  // For example, a 200 ms tone at 1975 Hz gives C8 00 00 00 B7 07 00 00.
  std::array<BYTE, 8> record{};
  platform::byte_order::store_le(&record[0], duration, 4);
  platform::byte_order::store_le(&record[4], frequency, 4);
  return record;
}

// The sound file of the current maker tree's product folder, else the tone pattern three times.
void PlayAlarm(NASBeep& beep, std::wstring_view file_name, std::span<const Step> pattern) {
  // The lock is held through the whole pattern, so a second alarm waits until the first has
  // finished.
  std::lock_guard lock(NASBeep::SoundLock);
  std::wstring path(foundation::MakerTree::ProductFolder.Current());
  path += L'\\';
  path += file_name;
  // PlayWave returns nonzero only when a sound was started; any refusal falls through to the
  // tones.
  if (beep.PlayWave(path)) return;
  for (int i = 0; i < kPatternRepeats; ++i) {
    for (const Step& step : pattern) {
      // A step with no tone time is treated as a wait.
      if (step.tone_ms) {
        beep.PlayTone(step.tone_ms, step.frequency);
      } else {
        platform::time::sleep_ms(step.wait_ms);
      }
    }
  }
}

}  // namespace

NASBeep::NASBeep() {
  ++SoundLockRefs;
  LastResult = 0;
}

NASBeep::~NASBeep() { --SoundLockRefs; }

void NASBeep::PlayRaidError() { PlayAlarm(*this, L"raiderr.wav", kRaidErrorPattern); }

void NASBeep::PlaySysError() { PlayAlarm(*this, L"syserr.wav", kSysErrorPattern); }

int NASBeep::PlayWave(std::wstring_view path) {
  // The result is kept so that uninitialize runs only after a successful initialize.
  const com::HRESULT initialized = com::initialize(com::Apartment::kSingleThreaded);
  LastResult = com::kSOk;

  std::unique_ptr<com::AudioDeviceEnumerator> enumerator;
  std::unique_ptr<com::AudioEndpoint> endpoint;
  std::unique_ptr<com::PropertyStore> properties;
  com::Variant friendly_name;
  bool name_reached = false;

  // The first failing step ends the checks.
  const bool suitable = [&] {
    LastResult = com::create_audio_device_enumerator(enumerator);
    if (com::failed(LastResult)) return false;
    LastResult = enumerator->get_default_audio_endpoint(com::DataFlow::kRender, com::Role::kConsole, endpoint);
    if (com::failed(LastResult)) return false;
    LastResult = endpoint->open_property_store(com::kStgmRead, properties);
    if (com::failed(LastResult)) return false;
    // From here on, friendly_name may hold a value that must be cleared.
    name_reached = true;
    LastResult = properties->get_value(com::PropertyKey::kDeviceFriendlyName, friendly_name);
    if (com::failed(LastResult)) return false;
    const auto* name = std::get_if<std::wstring>(&friendly_name);
    // A name that is not a string still counts as suitable.
    return !name || name->find(kUnsuitableDevice) == std::wstring::npos;
  }();

  // COM is released before the sound plays.
  if (name_reached) com::prop_variant_clear(friendly_name);
  properties.reset();
  endpoint.reset();
  enumerator.reset();
  if (com::succeeded(initialized)) com::uninitialize();

  // An unsuitable device and a missing file both return 0 without trying to play.
  if (!suitable || !platform::files::file_exists(path)) return 0;
  return platform::audio::play_sound(path, platform::audio::kSndFilename | platform::audio::kSndNodefault) ? 1 : 0;
}

void NASBeep::PlayTone(DWORD duration, DWORD frequency) {
  std::unique_ptr<platform::devices::Device> beeper;
  // Whether the device cannot be opened or the write fails, exactly one platform beep stands in.
  if (platform::devices::open_for_writing(kBeeperDevice, beeper) == platform::kErrorSuccess) {
    const auto record = BeepRecord(duration, frequency);
    DWORD written = 0;  // not examined
    const DWORD result = beeper->write(record, written);
    // The device is closed before the fallback beep.
    beeper.reset();
    if (result != platform::kErrorSuccess) platform::audio::beep(frequency, duration);
    return;
  }
  platform::audio::beep(frequency, duration);
}

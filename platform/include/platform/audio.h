#pragma once
// Sound output behind one interface: the default playback device, synchronous playback of a sound
// file and the system tone. The machine backend reads <machine root>/hardware/audio.txt and logs
// what it plays (platform/sound_log.h).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/replaceable.h"
#include "platform/types.h"

namespace platform::audio {

class AudioAccess {
 public:
  virtual ~AudioAccess() = default;
  // The friendly name of the default playback device, or nothing when there is none.
  virtual std::optional<std::wstring> default_playback_device() = 0;
  // Plays the sound file at a Windows path to its end; false when it cannot be played.
  virtual bool play_file(std::wstring_view windows_path) = 0;
  // Sounds the system tone for its duration; false when it cannot.
  virtual bool beep(DWORD frequency, DWORD duration_ms) = 0;
};

// The backend over the machine's simulated sound devices. A sound file plays only while a playback
// device exists and only when it is a WAV file; playing or a tone lasts its length in appliance time.
std::unique_ptr<AudioAccess> make_machine_access();

// The backend in use: the machine's, unless a test installed another.
AudioAccess& access();

// Installs a replacement backend for the life of the guard.
using ScopedAudioAccess = ScopedReplacement<AudioAccess>;

// ---- The calls ---------------------------------------------------------------------------------

inline constexpr DWORD kSndSync = 0x00000000;
inline constexpr DWORD kSndNodefault = 0x00000002;
inline constexpr DWORD kSndFilename = 0x00020000;

// Plays a sound named by a file path (kSndFilename), synchronously; true when it was played.
// There is no default sound to fall back to, so kSndNodefault changes nothing; any other flag or a
// sound not named by a file fails.
bool play_sound(std::wstring_view sound, DWORD flags);

// The system tone at `frequency` hertz for `duration_ms`; returns when it has ended.
bool beep(DWORD frequency, DWORD duration_ms);

// ---- The simulated playback device: hardware/audio.txt, its first line (UTF-8) the default
// device's friendly name; no file, no device. Read at each use. ----

std::optional<std::wstring> load_playback_device();
// Nothing removes the device. A name with a line break gives kErrorInvalidParameter; a system error code.
DWORD save_playback_device(const std::optional<std::wstring>& name);

}  // namespace platform::audio

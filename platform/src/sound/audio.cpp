/*
 * Sends each sound call to a scoped replacement backend when one is installed, or else to one
 * machine backend that is made on first use and then reused.
 */
#include "platform/audio.h"

namespace platform::audio {

AudioAccess& access() {
  static const std::unique_ptr<AudioAccess> machine = make_machine_access();
  AudioAccess* replacement = ScopedAudioAccess::current();
  return replacement ? *replacement : *machine;
}

bool play_sound(std::wstring_view sound, DWORD flags) {
  // A call passes only if its flags, apart from kSndNodefault, are exactly kSndFilename and it
  // names a sound.
  if ((flags & ~kSndNodefault) != kSndFilename || sound.empty()) return false;
  return access().play_file(sound);
}

bool beep(DWORD frequency, DWORD duration_ms) { return access().beep(frequency, duration_ms); }

}  // namespace platform::audio

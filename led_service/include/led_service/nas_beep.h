#pragma once
// NASBeep: the LED control service's alarm sounds - the product folder's sound file through a
// suitable playback device, else a tone pattern on the beeper - one whole alarm at a time.

#include <atomic>
#include <string_view>

#include "platform/com.h"
#include "platform/sync.h"
#include "platform/types.h"

// One object for each thread that sounds. Every sound holds SoundLock from start to end: an
// alarm (PlayRaidError, PlaySysError) takes it itself; a caller sounding single tones with
// PlayTone (the silence-button acknowledgement) enters and leaves it around them.
class NASBeep {
 public:
  NASBeep();
  virtual ~NASBeep();
  NASBeep(const NASBeep&) = delete;
  NASBeep& operator=(const NASBeep&) = delete;

  // The RAID alarm ("raiderr.wav") and the system-error alarm ("syserr.wav"); they return when
  // the alarm has ended.
  void PlayRaidError();
  void PlaySysError();

  // Plays the sound file at `path` when the default playback device suits it: nonzero when played.
  int PlayWave(std::wstring_view path);

  // One tone on the beeper, or the system tone when the beeper cannot take it. The caller holds SoundLock.
  void PlayTone(platform::DWORD duration, platform::DWORD frequency);

  // The result of the last Core Audio step of PlayWave.
  platform::com::HRESULT LastResult = 0;

  // Made once for the whole process, so it exists before any object can enter it and never goes
  // while a thread is inside it.
  static platform::CriticalSection SoundLock;
  // How many NASBeep objects exist.
  static std::atomic<long> SoundLockRefs;
};

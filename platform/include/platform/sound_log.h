#pragma once
// What the machine's sound stand-ins played: one log per source under hardware/, appended by the
// audio and beeper backends and read back by tests and the tool.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::sound_log {

enum class Source {
  kSoundFile,  // hardware/sound-played.log: a sound file played through the playback device
  kBeeper,     // hardware/beeper.log: a record written to the beeper device
  kBeep,       // hardware/beep-fallback.log: the system tone
};

struct Entry {
  Source source = Source::kBeep;
  std::string time;  // when it began, appliance wall time in UTC: "2025-01-31T09:05:00.123456Z"
  DWORD duration_ms = 0;
  DWORD frequency = 0;  // tones only
  std::wstring file;    // sound files only: the Windows path as the caller gave it
  bool operator==(const Entry&) const = default;
};

std::filesystem::path log_path(Source source);

// Appends one entry stamped with the current appliance wall time; a system error code.
DWORD append(Source source, DWORD duration_ms, DWORD frequency, std::wstring_view file);

// Every entry of the three logs, oldest first; entries with the same time keep the order of
// Source, then of their log. Lines that do not parse are skipped.
std::vector<Entry> load();

}  // namespace platform::sound_log

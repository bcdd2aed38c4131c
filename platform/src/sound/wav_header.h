#pragma once
// How long a WAV file plays, from its RIFF header.

#include <istream>
#include <optional>

#include "platform/types.h"

namespace platform::audio {

// The playing time in milliseconds (rounded) of the WAV file read from `in`: its "data" chunk over
// the byte rate of the "fmt " chunk before it. A data chunk longer than the file counts only the
// bytes present. Nothing for anything that is not a readable WAV file.
std::optional<DWORD> wav_duration_ms(std::istream& in);

}  // namespace platform::audio

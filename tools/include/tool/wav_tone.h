#pragma once
// WAV files of a plain tone, for the simulated machine's alarm sound files.

#include <string>

namespace tool {

// PCM, mono, 16 bits at kWavToneRate samples a second: a sine at `frequency` hertz, `duration_ms` long.
inline constexpr unsigned kWavToneRate = 48000;
inline constexpr unsigned kWavToneMaxFrequency = kWavToneRate / 2;
inline constexpr unsigned kWavToneMaxMs = 60000;

// The whole file.
std::string make_wav_tone(unsigned frequency, unsigned duration_ms);

}  // namespace tool

#include "tool/wav_tone.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/byte_order.h"

namespace tool {
namespace {

constexpr unsigned kBytesPerSample = 2;
constexpr double kAmplitude = 0.5 * 32767;  // half scale: loud enough, never clipped

void put_le(std::string& out, std::uint32_t value, std::size_t bytes) {
  unsigned char buffer[4];
  platform::byte_order::store_le(buffer, value, bytes);
  out.append(reinterpret_cast<const char*>(buffer), bytes);
}

}  // namespace

std::string make_wav_tone(unsigned frequency, unsigned duration_ms) {
  // 48 samples a millisecond, so the header's length is the requested one exactly.
  const std::uint32_t samples = kWavToneRate / 1000 * duration_ms;
  const std::uint32_t data_size = samples * kBytesPerSample;
  std::string out;
  out.reserve(44 + data_size);
  out += "RIFF";
  put_le(out, 36 + data_size, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);                                  // format chunk size
  put_le(out, 1, 2);                                   // PCM
  put_le(out, 1, 2);                                   // mono
  put_le(out, kWavToneRate, 4);                        // samples a second
  put_le(out, kWavToneRate * kBytesPerSample, 4);      // bytes a second
  put_le(out, kBytesPerSample, 2);                     // block size
  put_le(out, 8 * kBytesPerSample, 2);                 // bits a sample
  out += "data";
  put_le(out, data_size, 4);
  const double step = 2 * std::numbers::pi * frequency / kWavToneRate;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const auto sample = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(step * i)));
    put_le(out, static_cast<std::uint16_t>(sample), 2);
  }
  return out;
}

}  // namespace tool

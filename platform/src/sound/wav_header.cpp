/*
 * Measures how long a WAV file plays from its RIFF header alone, without reading any samples.
 * After checking the RIFF and WAVE tags, it walks the chunks in file order. Each "fmt " chunk sets
 * the byte rate. The first "data" chunk divides its size by that rate, and any other chunk is
 * skipped. Any short read, bad field or seek failure gives no result.
 */
#include "sound/wav_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/byte_order.h"

namespace platform::audio {
namespace {

constexpr std::size_t kFormatSize = 16;  // the fields every format chunk has

std::uint32_t read_le(const unsigned char* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(byte_order::load_le(bytes, count));
}

bool read_exact(std::istream& in, unsigned char* out, std::size_t size) {
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
  // A short read at the end of the stream gives false and leaves the stream failed.
  return static_cast<std::size_t>(in.gcount()) == size;
}

}  // namespace

std::optional<DWORD> wav_duration_ms(std::istream& in) {
  std::array<unsigned char, 12> riff;
  if (!read_exact(in, riff.data(), riff.size())) return std::nullopt;
  const std::string_view riff_text(reinterpret_cast<const char*>(riff.data()), riff.size());
  if (riff_text.substr(0, 4) != "RIFF" || riff_text.substr(8, 4) != "WAVE") return std::nullopt;

  std::uint32_t byte_rate = 0;
  for (;;) {
    std::array<unsigned char, 8> header;
    if (!read_exact(in, header.data(), header.size())) return std::nullopt;
    const std::string_view id(reinterpret_cast<const char*>(header.data()), 4);
    // Each chunk header is a four-character id followed by a little-endian 32-bit body size.
    const std::uint32_t size = read_le(header.data() + 4, 4);

    if (id == "fmt ") {
      std::array<unsigned char, kFormatSize> format;
      // Only the 16 fixed bytes are read here. Any extension after them is skipped below.
      if (size < kFormatSize || !read_exact(in, format.data(), format.size())) return std::nullopt;
      // Within the fmt body, channels sit at offset 2, sample rate at 4, byte rate at 8 and block
      // align at 12. The format tag at 0 is not checked.
      const std::uint32_t channels = read_le(format.data() + 2, 2);
      const std::uint32_t sample_rate = read_le(format.data() + 4, 4);
      byte_rate = read_le(format.data() + 8, 4);
      const std::uint32_t block_align = read_le(format.data() + 12, 2);
      if (channels == 0 || sample_rate == 0 || byte_rate == 0 || block_align == 0) return std::nullopt;
      // Skips the rest of the body plus the pad byte after an odd-sized chunk. For example, size
      // 18 skips 2 bytes, and size 17 also skips 2.
      in.seekg(static_cast<std::streamoff>(size - kFormatSize + (size & 1)), std::ios::cur);
    } else if (id == "data") {
      if (byte_rate == 0) return std::nullopt;  // no format before the samples
      const std::streamoff here = in.tellg();
      in.seekg(0, std::ios::end);
      const std::streamoff present = in.tellg() - here;
      if (here < 0 || present < 0) return std::nullopt;
      // The declared data size is capped at the bytes actually left in the stream, so a truncated
      // file is timed by what it holds.
      const std::uint64_t bytes = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(present));
      // Rounds to the nearest millisecond. For example, 44100 bytes at a byte rate of 88200 gives
      // (44100000 + 44100) / 88200 = 500 ms.
      const std::uint64_t ms = (bytes * 1000 + byte_rate / 2) / byte_rate;
      // The result is capped one below kInfinite, so a huge file never yields that value.
      return static_cast<DWORD>(std::min<std::uint64_t>(ms, kInfinite - 1));
    } else {
      // Unknown chunks are skipped along with their pad byte.
      in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
    }
    // A file with no data chunk ends when the next header read runs short.
    if (!in) return std::nullopt;
  }
}

}  // namespace platform::audio

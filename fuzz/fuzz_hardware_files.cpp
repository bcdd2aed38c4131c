// The stand-in hardware files the tool writes and the platform reads: a disk, a drive and the update
// source. The first byte picks the format; whatever parses must come back unchanged through its
// text form.
#include <string>

#include "fuzz_input.h"
#include "platform/disks.h"
#include "platform/drives.h"
#include "platform/update_search.h"

using fuzz::check;

namespace {

template <class Parse, class Format>
void round_trip(std::string_view text, Parse parse, Format format) {
  std::string error;
  const auto parsed = parse(text, error);
  if (!parsed) {
    check(!error.empty());
    return;
  }
  const std::string written = format(*parsed);
  std::string again_error;
  const auto again = parse(written, again_error);
  check(again.has_value());
  check(*again == *parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      round_trip(text, platform::disks::parse_simulated_disk, platform::disks::format_simulated_disk);
      break;
    case 1:
      round_trip(text, platform::drives::parse_simulated_drive, platform::drives::format_simulated_drive);
      break;
    default:
      round_trip(text, platform::updates::parse_update_source, platform::updates::format_update_source);
      break;
  }
  return 0;
}

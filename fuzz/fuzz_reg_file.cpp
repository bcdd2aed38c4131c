// Arbitrary bytes through the .reg parser. A file it accepts must write back to text that parses
// to the same sections, so that `reg export` followed by `reg import` lands what was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tool/reg_file.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool same_entries(const tool::RegSection& a, const tool::RegSection& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const auto& x = a.entries[i];
    const auto& y = b.entries[i];
    if (x.remove != y.remove || x.value.name != y.value.name || x.value.type != y.value.type ||
        x.value.data != y.value.data)
      return false;
  }
  return true;
}

// A file the parser accepts writes back to text that parses to the same sections and writes the same.
void round_trip(std::string_view bytes) {
  const tool::RegParseResult parsed = tool::parse_reg_file(bytes);
  if (parsed.error) {
    check(parsed.error->line >= 1);
    return;
  }
  const std::string written = tool::write_reg_file(parsed.file);
  const tool::RegParseResult again = tool::parse_reg_file(written);
  check(!again.error);
  check(again.file.size() == parsed.file.size());
  for (std::size_t i = 0; i < parsed.file.size(); ++i) {
    check(again.file[i].path == parsed.file[i].path);
    check(again.file[i].remove == parsed.file[i].remove);
    check(same_entries(again.file[i], parsed.file[i]));
  }
  check(tool::write_reg_file(again.file) == written);
}

// Each input is read as a whole file and as the lines below either header and a key, so that most
// runs reach the value lines instead of stopping at the first line.
constexpr std::string_view kHeads[] = {"Windows Registry Editor Version 5.00\n[HKLM\\K]\n", "REGEDIT4\n[HKLM\\K]\n"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  round_trip(input);
  for (std::string_view head : kHeads) round_trip(std::string(head) + std::string(input));
  return 0;
}

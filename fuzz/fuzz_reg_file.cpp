// Arbitrary bytes through the .reg parser. A file it accepts must write back to text that parses
// to the same sections, so that `reg export` followed by `reg import` lands what was read.
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tool::RegParseResult parsed = tool::parse_reg_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed.error) {
    check(parsed.error->line >= 1);
    return 0;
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
  return 0;
}

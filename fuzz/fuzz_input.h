#pragma once
// What the fuzz programs share: a check that stops the run, and the input cut into pieces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL (an input without one is a single piece); at most `max` pieces, the
// last one keeping the rest, NULs included.
inline std::vector<std::string> pieces(std::string_view input, std::size_t max) {
  std::vector<std::string> out;
  while (out.size() + 1 < max) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    out.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  out.emplace_back(input);
  return out;
}

}  // namespace fuzz

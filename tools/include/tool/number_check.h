#pragma once
// Numbers for unsigned fields (ids, SMART values, counts): read strictly, so a negative or
// too-large value is refused in plain words instead of being wrapped into range.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tool {

// A decimal or 0x hex number that fits in `bits` bits; nothing for a sign, junk or overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned bits);

// A CLI11 check for parse_unsigned: "\"-1\" is not an 8-bit value (0 to 255, decimal or 0x hex)".
CLI::Validator integer_check(unsigned bits);

// A CLI11 check for a decimal whole number from `min` to `max`: "\"-1\" is not a whole number
// from 0 to 2147483647".
CLI::Validator whole_number_check(std::uint64_t min, std::uint64_t max);

// For int options: a count or an index, never negative; and one that must be at least 1.
inline const CLI::Validator kNonNegativeInt = whole_number_check(0, std::numeric_limits<int>::max());
inline const CLI::Validator kPositiveInt = whole_number_check(1, std::numeric_limits<int>::max());

}  // namespace tool

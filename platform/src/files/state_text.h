#pragma once
// The line-oriented text of the hardware/ stand-ins: `key value` lines, `#` comment lines,
// numbers in decimal or 0x hex, and quoted texts that keep every blank.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::state_text {

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

std::string_view trim(std::string_view s);

// Decimal, or hexadecimal with "0x"; nothing when it is not a number up to `max`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max);

std::vector<std::string_view> split_words(std::string_view text);

// `text` in double quotes, with `\` and `"` escaped by a backslash.
std::string quote(std::string_view text);
// The text of a quoted value; nothing when it is not exactly one quoted text.
std::optional<std::string> unquote(std::string_view value);

// Calls `line` for each `key value` line (both trimmed) until it returns an error text; false then,
// with that text prefixed by "line N: " in `error`. Blank and comment lines are skipped.
using LineHandler = std::function<std::optional<std::string>(std::string_view key, std::string_view value)>;
bool for_each_line(std::string_view text, const LineHandler& line, std::string& error);

}  // namespace platform::state_text

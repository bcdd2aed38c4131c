/*
 * Parses the line-based state text. for_each_line splits the text into trimmed key and value pairs
 * and skips blank and # lines. parse_number, split_words and unquote read values, and quote writes
 * texts back in the form that unquote accepts.
 */
#include "files/state_text.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform::state_text {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Strips spaces, tabs and CR, but not LF. A line that is all blanks gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
  int base = 10;
  // "0x" on its own is not taken as hex, and from_chars then stops at the 'x', so it is rejected.
  // "0x1F" gives 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Rejects trailing characters, signs, overflow, an empty string and values above `max`.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || value > max) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!(text = trim(text)).empty()) {
    // Words are split on spaces and tabs. trim then drops the blanks between words, so runs of
    // blanks make no empty words.
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Example: a"b becomes "a\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"' || c == '\r' || c == '\n') return std::nullopt;
    if (c == '\\') {
      if (++i == value.size() || (value[i] != '\\' && value[i] != '"')) return std::nullopt;
      c = value[i];
    }
    out += c;
  }
  return out;
}

bool for_each_line(std::string_view text, const LineHandler& line, std::string& error) {
  int line_number = 0;
  while (!text.empty()) {
    // Every line is counted, blank and comment lines included, so "line N" matches the file. The
    // CR of a CRLF line is removed by trim.
    const auto eol = std::min(text.find('\n'), text.size());
    const std::string_view current = trim(text.substr(0, eol));
    text.remove_prefix(std::min(eol + 1, text.size()));
    ++line_number;
    if (current.empty() || current[0] == '#') continue;
    // The key ends at the first blank. The value is the trimmed rest and may be empty.
    const auto key_end = std::min(current.find_first_of(" \t"), current.size());
    if (auto problem = line(current.substr(0, key_end), trim(current.substr(key_end)))) {
      error = "line " + std::to_string(line_number) + ": " + *problem;
      return false;
    }
  }
  return true;
}

}  // namespace platform::state_text

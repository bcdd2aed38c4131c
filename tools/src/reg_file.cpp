#include "tool/reg_file.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/codepage.h"
#include "tool/reg_path.h"
#include "tool/reg_value.h"

namespace tool {
namespace {

namespace reg = platform::registry;
namespace cp = platform::codepage;

constexpr std::string_view kWhitespace = " \t";
constexpr std::size_t kWrapColumn = 76;

std::string_view trim_left(std::string_view s) {
  std::size_t i = s.find_first_not_of(kWhitespace);
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string_view trim_right(std::string_view s) {
  std::size_t i = s.find_last_not_of(kWhitespace);
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

std::string_view trim(std::string_view s) { return trim_left(trim_right(s)); }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Lines of UTF-8 text; `failure` names the first line that is not valid in the file's encoding.
class LineDecoder {
 public:
  std::vector<std::string> decode(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) {
      decode_utf16(bytes.substr(2));
    } else {
      decode_utf8(bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
    }
    return std::move(lines_);
  }

  std::optional<RegParseError> failure;

 private:
  void add(std::string text, bool valid) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!valid && !failure)
      failure = RegParseError{static_cast<int>(lines_.size()) + 1, "text is not valid in the file's encoding"};
    lines_.push_back(std::move(text));
  }

  void decode_utf16(std::string_view bytes) {
    const bool odd = bytes.size() % 2 != 0;
    if (odd) bytes.remove_suffix(1);
    for (std::size_t start = 0; start < bytes.size();) {
      std::size_t end = start;
      while (end < bytes.size() && !(bytes[end] == '\n' && bytes[end + 1] == '\0')) end += 2;
      std::string_view raw = bytes.substr(start, end - start);
      // Valid when the UTF-8 form encodes back to the same units (no NUL, no lone surrogate).
      std::string utf8 = cp::wide_to_utf8(cp::utf16le_to_wide(raw.data(), raw.size()));
      std::vector<unsigned char> back = cp::wide_to_utf16le(cp::utf8_to_wide(utf8), false);
      add(std::move(utf8), std::string_view(reinterpret_cast<const char*>(back.data()), back.size()) == raw);
      start = end + 2;
    }
    if (odd) add({}, false);  // the stray byte: a half character after the last line
  }

  void decode_utf8(std::string_view bytes) {
    for (std::size_t start = 0; start < bytes.size();) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string_view::npos) end = bytes.size();
      std::string_view raw = bytes.substr(start, end - start);
      add(std::string(raw), cp::wide_to_utf8(cp::utf8_to_wide(raw)) == raw);
      start = end + 1;
    }
  }

  std::vector<std::string> lines_;
};

// One value line after its continuations are joined; remembers where each physical line began.
struct LogicalLine {
  std::string text;
  std::vector<std::pair<std::size_t, int>> starts;  // offset in text, line number

  int line_at(std::size_t offset) const {
    int line = starts.front().second;
    for (const auto& [start, number] : starts) {
      if (start <= offset) line = number;
    }
    return line;
  }
};

class Parser {
 public:
  explicit Parser(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  RegParseResult run() {
    RegParseResult result;
    if (lines_.empty() || trim(lines_[0]) != kRegFileHeader) {
      result.error = RegParseError{1, "the first line must be \"" + std::string(kRegFileHeader) + "\""};
      return result;
    }
    for (next_ = 1; next_ < lines_.size() && !failure_;) {
      const int number = static_cast<int>(next_) + 1;
      std::string_view text = trim(lines_[next_]);
      if (text.empty() || text.front() == ';') {
        ++next_;
      } else if (text.front() == '[') {
        ++next_;
        parse_section(text, number, result.file);
      } else {
        parse_value(join_continuations(), result.file);
      }
    }
    result.error = failure_;
    return result;
  }

 private:
  void fail(int line, std::string message) {
    if (!failure_) failure_ = RegParseError{line, std::move(message)};
  }

  LogicalLine join_continuations() {
    LogicalLine logical;
    std::string_view piece = trim(lines_[next_]);
    for (;;) {
      logical.starts.emplace_back(logical.text.size(), static_cast<int>(next_) + 1);
      ++next_;
      if (!piece.ends_with('\\')) {
        logical.text += piece;
        return logical;
      }
      piece.remove_suffix(1);
      logical.text += piece;
      if (next_ >= lines_.size()) {
        fail(static_cast<int>(next_), "the line continues past the end of the file");
        return logical;
      }
      piece = trim(lines_[next_]);
    }
  }

  void parse_section(std::string_view text, int line, RegFile& file) {
    if (!text.ends_with(']')) return fail(line, "a key line must end with ']'");
    text = text.substr(1, text.size() - 2);
    RegSection section;
    section.line = line;
    if (text.starts_with('-')) {
      section.remove = true;
      text.remove_prefix(1);
    }
    std::string error;
    auto path = normalize_key_path(text, true, error);
    if (!path) return fail(line, error);
    section.path = std::move(*path);
    file.push_back(std::move(section));
  }

  // Reads a quoted string at `pos` (on its opening quote) with \\ and \" escapes.
  std::optional<std::string> quoted(const LogicalLine& logical, std::size_t& pos) {
    const std::string& text = logical.text;
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c == '"') {
        ++pos;
        return out;
      }
      if (c == '\\') {
        char escaped = pos + 1 < text.size() ? text[pos + 1] : '\0';
        if (escaped != '\\' && escaped != '"') {
          fail(logical.line_at(pos), "unknown escape in a quoted string (only \\\\ and \\\" are allowed)");
          return std::nullopt;
        }
        c = escaped;
        ++pos;
      }
      out += c;
    }
    fail(logical.line_at(pos), "a quoted string is not closed");
    return std::nullopt;
  }

  std::optional<std::vector<unsigned char>> hex_bytes(const LogicalLine& logical, std::size_t pos) {
    std::vector<unsigned char> bytes;
    std::string_view rest = std::string_view(logical.text).substr(pos);
    if (trim(rest).empty()) return bytes;
    for (std::size_t start = 0; start <= rest.size();) {
      std::size_t comma = rest.find(',', start);
      bool last = comma == std::string_view::npos;
      if (last) comma = rest.size();
      std::string_view token = trim(rest.substr(start, comma - start));
      if (last && token.empty() && start > 0) break;  // a trailing comma
      unsigned value = 0;
      auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
      if (token.empty() || token.size() > 2 || ec != std::errc() || end != token.data() + token.size()) {
        fail(logical.line_at(pos + start), "\"" + std::string(token) + "\" is not a hex byte");
        return std::nullopt;
      }
      bytes.push_back(static_cast<unsigned char>(value));
      start = comma + 1;
    }
    return bytes;
  }

  void parse_value(const LogicalLine& logical, RegFile& file) {
    if (failure_) return;
    const int line = logical.starts.front().second;
    if (file.empty()) return fail(line, "a value must follow a [key] line");
    RegSection& section = file.back();
    if (section.remove) return fail(line, "a key being deleted cannot take values");

    RegEntry entry;
    entry.line = line;
    const std::string& text = logical.text;
    std::size_t pos = 0;
    if (text.starts_with('@')) {
      ++pos;
    } else if (text.starts_with('"')) {
      auto name = quoted(logical, pos);
      if (!name) return;
      entry.value.name = cp::utf8_to_wide(*name);
    } else {
      return fail(line, "a value line must start with a quoted name or @");
    }
    pos = text.find_first_not_of(kWhitespace, pos);
    if (pos == std::string::npos || text[pos] != '=') return fail(line, "expected '=' after the value name");
    pos = text.find_first_not_of(kWhitespace, pos + 1);
    std::string_view data = pos == std::string::npos ? std::string_view() : std::string_view(text).substr(pos);

    if (data == "-") {
      entry.remove = true;
    } else if (data.starts_with('"')) {
      auto value = quoted(logical, pos);
      if (!value) return;
      if (!trim(std::string_view(text).substr(pos)).empty()) return fail(line, "unexpected text after the quoted data");
      entry.value.type = reg::kRegSz;
      entry.value.data = encode_string(cp::utf8_to_wide(*value));
    } else if (starts_with_nocase(data, "dword:")) {
      std::string_view digits = trim(data.substr(6));
      std::uint32_t number = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
      if (digits.empty() || digits.size() > 8 || ec != std::errc() || end != digits.data() + digits.size()) {
        return fail(line, "dword data must be 1 to 8 hex digits");
      }
      entry.value.type = reg::kRegDword;
      entry.value.data = little_endian(number, sizeof number);
    } else if (starts_with_nocase(data, "hex")) {
      std::size_t type_length = 0;
      if (!parse_hex_type(data.substr(3), entry.value.type, type_length)) {
        return fail(line, "malformed hex type (expected hex: or hex(N):)");
      }
      auto bytes = hex_bytes(logical, pos + 3 + type_length);
      if (!bytes) return;
      entry.value.data = std::move(*bytes);
    } else {
      return fail(line, "unknown value data (expected \"text\", dword:, hex:, hex(N): or -)");
    }
    section.entries.push_back(std::move(entry));
  }

  // After "hex": ":" for REG_BINARY or "(N):" with N in hex; `consumed` is set to the length read.
  static bool parse_hex_type(std::string_view rest, DWORD& type, std::size_t& consumed) {
    if (rest.starts_with(':')) {
      type = reg::kRegBinary;
      consumed = 1;
      return true;
    }
    std::size_t close = rest.find("):");
    if (!rest.starts_with('(') || close == std::string_view::npos) return false;
    std::string_view digits = rest.substr(1, close - 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), type, 16);
    consumed = close + 2;
    return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  }

  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  std::optional<RegParseError> failure_;
};

std::string quote(std::wstring_view text) {
  std::string out = "\"";
  for (char c : cp::wide_to_utf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool quotable(const std::wstring& text) { return text.find_first_of(L"\r\n") == std::wstring::npos; }

void write_hex(std::string& out, std::string line, const std::vector<unsigned char>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    line += byte;
    if (i + 1 == data.size()) break;
    line += ',';
    if (line.size() >= kWrapColumn) {
      out += line + "\\\n";
      line = "  ";
    }
  }
  out += line + "\n";
}

void write_entry(std::string& out, const RegEntry& entry) {
  const reg::Value& value = entry.value;
  std::string line = value.name.empty() ? "@=" : quote(value.name) + "=";
  if (entry.remove) {
    out += line + "-\n";
    return;
  }
  if (value.type == reg::kRegSz) {
    auto text = decode_exact_string(value.data);
    if (text && quotable(*text)) {
      out += line + quote(*text) + "\n";
      return;
    }
  }
  if (value.type == reg::kRegDword && value.data.size() == 4) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(from_little_endian(value.data)));
    out += line + "dword:" + digits + "\n";
    return;
  }
  if (value.type == reg::kRegBinary) {
    line += "hex:";
  } else {
    char type[24];
    std::snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(value.type));
    line += type;
  }
  write_hex(out, std::move(line), value.data);
}

}  // namespace

RegParseResult parse_reg_file(std::string_view bytes) {
  LineDecoder decoder;
  std::vector<std::string> lines = decoder.decode(bytes);
  if (decoder.failure) return RegParseResult{{}, decoder.failure};
  return Parser(std::move(lines)).run();
}

std::string write_reg_file(const RegFile& file) {
  std::string out = std::string(kRegFileHeader) + "\n\n";
  for (const RegSection& section : file) {
    out += "[" + std::string(section.remove ? "-" : "") + display_key_path(section.path) + "]\n";
    for (const RegEntry& entry : section.entries) write_entry(out, entry);
    out += "\n";
  }
  return out;
}

}  // namespace tool

/*
 * Reads and writes registry export text files. parse_reg_file first lets LineDecoder pick the
 * encoding from a byte-order mark or a REGEDIT4 header and turn the bytes into UTF-8 lines. Parser
 * then walks those lines once, building sections from [key] lines and entries from value lines,
 * and hex data may run across lines. Both stages stop at the first error and report its 1-based
 * line. write_reg_file goes the other way under the kRegFileHeader header, writing each value in
 * the quoted, dword or hex form the parser reads.
 */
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

// Only spaces and tabs count as blanks in the trim helpers; an all-blank input trims to an empty
// view.
constexpr std::string_view kWhitespace = " \t";
// A hex output line is broken once it reaches this many characters; see write_hex.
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

// Only `text` is lowered, so `prefix` must be given in lowercase, as the callers' "dword:" and
// "hex" are.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// A file's first line without its line end or surrounding blanks, before any decoding.
std::string_view raw_first_line(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return trim(line);
}

// cp932 text as wide characters; nothing when a byte sequence is not a cp932 character.
std::optional<std::wstring> ansi_text(std::string_view bytes) {
  std::wstring wide = cp::ansi_to_wide(bytes);
  if (wide.find(L'\xFFFD') != std::wstring::npos) return std::nullopt;  // the conversion's mark for a bad byte
  return wide;
}

// Lines of UTF-8 text; `failure` names the first line that is not valid in the file's encoding.
// A file without a byte-order mark whose first line is the REGEDIT4 header is cp932 text.
class LineDecoder {
 public:
  // Call once, since the lines are moved out. The checks run in order, so a byte-order mark wins
  // over the header: a UTF-8 BOM file whose first line is the REGEDIT4 header is decoded as UTF-8
  // with ansi left false, which Parser::run then rejects.
  std::vector<std::string> decode(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) {
      decode_utf16(bytes.substr(2));
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
      decode_bytes(bytes.substr(3), utf8_line);
    } else if (raw_first_line(bytes) == kRegedit4Header) {
      ansi = true;
      decode_bytes(bytes, ansi_line);
    } else {
      decode_bytes(bytes, utf8_line);
    }
    return std::move(lines_);
  }

  // Set only on the REGEDIT4 path; Parser uses it to convert the hex data of text-type values.
  bool ansi = false;
  std::optional<RegParseError> failure;

 private:
  struct Line {
    std::string utf8;
    bool valid;
  };

  static Line utf8_line(std::string_view raw) {
    // The line counts as valid only when its bytes come back unchanged from a round trip through
    // wide characters; the raw bytes are kept as its text either way.
    return {std::string(raw), cp::wide_to_utf8(cp::utf8_to_wide(raw)) == raw};
  }

  // '\n' and '\r' are never the second byte of a cp932 character, so lines split before decoding.
  static Line ansi_line(std::string_view raw) {
    std::optional<std::wstring> wide = ansi_text(raw);
    // A line that fails to decode becomes empty, and its false flag makes add record the failure.
    return {wide ? cp::wide_to_utf8(*wide) : std::string(), wide.has_value()};
  }

  void add(std::string text, bool valid) {
    // Lines split on '\n' only, so a CRLF line end leaves a '\r' here; it is dropped after
    // validation, which saw it as part of the line.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // Only the first bad line is kept, numbered 1-based as the line about to be pushed.
    if (!valid && !failure)
      failure = RegParseError{static_cast<int>(lines_.size()) + 1, "text is not valid in the file's encoding"};
    lines_.push_back(std::move(text));
  }

  void decode_utf16(std::string_view bytes) {
    // An odd count leaves half a code unit at the end; cutting it keeps every index below on a
    // unit boundary.
    const bool odd = bytes.size() % 2 != 0;
    if (odd) bytes.remove_suffix(1);
    for (std::size_t start = 0; start < bytes.size();) {
      // Scans whole 16-bit units for the line feed unit, bytes 0A 00; because the length is even,
      // end + 1 is always in range.
      std::size_t end = start;
      while (end < bytes.size() && !(bytes[end] == '\n' && bytes[end + 1] == '\0')) end += 2;
      std::string_view raw = bytes.substr(start, end - start);
      // Valid when the UTF-8 form encodes back to the same units (no NUL, no lone surrogate).
      std::string utf8 = cp::wide_to_utf8(cp::utf16le_to_wide(raw.data(), raw.size()));
      std::vector<unsigned char> back = cp::wide_to_utf16le(cp::utf8_to_wide(utf8), false);
      add(std::move(utf8), std::string_view(reinterpret_cast<const char*>(back.data()), back.size()) == raw);
      // Skips the two bytes of the line feed; a final line without one ends the loop.
      start = end + 2;
    }
    if (odd) add({}, false);  // the stray byte: a half character after the last line
  }

  void decode_bytes(std::string_view bytes, Line (*line_of)(std::string_view)) {
    for (std::size_t start = 0; start < bytes.size();) {
      // A final '\n' adds no empty line: for "a\nb\n" start reaches the size after "b" and the
      // loop ends with two lines.
      std::size_t end = bytes.find('\n', start);
      if (end == std::string_view::npos) end = bytes.size();
      Line line = line_of(bytes.substr(start, end - start));
      add(std::move(line.utf8), line.valid);
      start = end + 1;
    }
  }

  std::vector<std::string> lines_;
};

bool is_blank_or_comment(std::string_view trimmed) {
  return trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#';
}

// True when what follows a value's data is nothing or a comment.
bool ends_here(std::string_view rest) {
  rest = trim_left(rest);
  return rest.empty() || rest.front() == ';';
}

// The text before a ';' comment, without surrounding blanks; for data with no quotes in it.
std::string_view before_comment(std::string_view text) { return trim(text.substr(0, text.find(';'))); }

// Value types whose data is text: in a REGEDIT4 file their hex bytes are cp932 text.
bool is_text_type(DWORD type) {
  return type == reg::kRegSz || type == reg::kRegExpandSz || type == reg::kRegMultiSz;
}

// Works over the decoded lines with one cursor, next_, which hex_data also advances when data runs
// across lines; the first failure stops the whole run.
class Parser {
 public:
  Parser(std::vector<std::string> lines, bool ansi) : lines_(std::move(lines)), ansi_(ansi) {}

  RegParseResult run() {
    RegParseResult result;
    // A REGEDIT4 header on a file that was not decoded as cp932 means the file began with a
    // byte-order mark, which gets its own message before the general header check.
    const std::string_view header = lines_.empty() ? std::string_view() : trim(lines_[0]);
    if (header == kRegedit4Header && !ansi_) {
      result.error = RegParseError{1, "a REGEDIT4 file must be cp932 text without a byte-order mark"};
      return result;
    }
    if (header != kRegFileHeader && header != kRegedit4Header) {
      result.error = RegParseError{1, "the first line must be \"" + std::string(kRegFileHeader) + "\" or \"" +
                                          std::string(kRegedit4Header) + "\""};
      return result;
    }
    for (next_ = 1; next_ < lines_.size() && !failure_;) {
      // The 1-based number of the line read below, taken before next_ moves on.
      const int number = static_cast<int>(next_) + 1;
      std::string_view text = trim(lines_[next_++]);
      if (is_blank_or_comment(text)) continue;
      if (text.front() == '[') {
        parse_section(text, number, result.file);
      } else {
        parse_value(text, number, result.file);
      }
    }
    result.error = failure_;
    return result;
  }

 private:
  // Keeps only the first message; later calls change nothing, and run's loop stops once one is
  // set.
  void fail(int line, std::string message) {
    if (!failure_) failure_ = RegParseError{line, std::move(message)};
  }

  void parse_section(std::string_view text, int line, RegFile& file) {
    if (!text.ends_with(']')) return fail(line, "a key line must end with ']'");
    // Drops the brackets: "[-HKLM\Soft]" leaves "-HKLM\Soft", and the '-' then marks the key for
    // deletion.
    text = text.substr(1, text.size() - 2);
    RegSection section;
    section.line = line;
    if (text.starts_with('-')) {
      section.remove = true;
      text.remove_prefix(1);
    }
    std::string error;
    // The root is required here; the path comes back without the root name or outer backslashes.
    auto path = normalize_key_path(text, true, error);
    if (!path) return fail(line, error);
    section.path = std::move(*path);
    file.push_back(std::move(section));
  }

  // Reads a quoted string at `pos` (on its opening quote) with \\ and \" escapes. A quoted string
  // ends on its own line: a backslash at the line's end is no continuation there.
  std::optional<std::string> quoted(std::string_view text, std::size_t& pos, int line) {
    std::string out;
    // Example: the text "a\"b" with its quotes yields a"b and leaves pos just after the closing
    // quote, where the caller goes on.
    for (++pos; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c == '"') {
        ++pos;
        return out;
      }
      if (c == '\\') {
        if (pos + 1 == text.size()) {
          fail(line, "a quoted string cannot continue on the next line (only hex data can)");
          return std::nullopt;
        }
        char escaped = text[pos + 1];
        if (escaped != '\\' && escaped != '"') {
          fail(line, "unknown escape in a quoted string (only \\\\ and \\\" are allowed)");
          return std::nullopt;
        }
        c = escaped;
        ++pos;
      }
      out += c;
    }
    fail(line, "a quoted string is not closed");
    return std::nullopt;
  }

  // Appends the comma-separated bytes of one line's share of hex data (a final comma allowed).
  bool add_hex_bytes(std::string_view piece, int line, std::vector<unsigned char>& bytes) {
    if (piece.empty()) return true;
    // Each token is one or two hex digits between commas: "0a, ff," yields 0a ff, and the empty
    // token after the final comma ends the loop, but an empty token anywhere else, as in "0a,,ff"
    // or ",0a", fails.
    for (std::size_t start = 0; start <= piece.size();) {
      std::size_t comma = piece.find(',', start);
      bool last = comma == std::string_view::npos;
      if (last) comma = piece.size();
      std::string_view token = trim(piece.substr(start, comma - start));
      if (last && token.empty() && start > 0) break;  // a trailing comma
      unsigned value = 0;
      auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
      if (token.empty() || token.size() > 2 || ec != std::errc() || end != token.data() + token.size()) {
        fail(line, "\"" + std::string(token) + "\" is not a hex byte");
        return false;
      }
      bytes.push_back(static_cast<unsigned char>(value));
      start = comma + 1;
    }
    return true;
  }

  // Hex data from `piece` on `line` on: a line ending in ",\" (before any comment) goes on at the
  // next line that is neither blank nor a comment. Without the comma the bytes would run together.
  std::optional<std::vector<unsigned char>> hex_data(std::string_view piece, int line) {
    std::vector<unsigned char> bytes;
    for (;;) {
      piece = before_comment(piece);
      // Example: "01,02,\" leaves "01,02," for add_hex_bytes and sends the loop to the next line,
      // while "01,02\" fails.
      const bool continues = piece.ends_with('\\');
      if (continues) {
        piece = trim_right(piece.substr(0, piece.size() - 1));
        if (!piece.empty() && !piece.ends_with(',')) {
          fail(line, "hex data continues on the next line without a comma before the '\\'");
          return std::nullopt;
        }
      }
      if (!add_hex_bytes(piece, line, bytes)) return std::nullopt;
      // From here the value continues: blank and comment lines in between are skipped, and running
      // out of lines is an error.
      if (!continues) return bytes;
      while (next_ < lines_.size() && is_blank_or_comment(trim(lines_[next_]))) ++next_;
      if (next_ == lines_.size()) {
        fail(line, "the hex data continues past the end of the file");
        return std::nullopt;
      }
      // Errors from here on name the continuation line, and next_ moves past it so run does not
      // read it again.
      line = static_cast<int>(next_) + 1;
      piece = lines_[next_++];
    }
  }

  // A REGEDIT4 file's text values hold cp932 bytes; they are stored as UTF-16LE, as the 5.00 form
  // writes them, character for character (NULs included, no terminator added).
  bool text_as_stored(std::vector<unsigned char>& data, int line) {
    auto wide = ansi_text(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!wide) {
      fail(line, "the text value's hex data is not cp932 text, as a REGEDIT4 file's must be");
      return false;
    }
    data = cp::wide_to_utf16le(*wide, false);
    return true;
  }

  void parse_value(std::string_view text, int line, RegFile& file) {
    // Values belong to the last [key] line read, so a value before any [key] line has no section
    // to take it.
    if (file.empty()) return fail(line, "a value must follow a [key] line");
    RegSection& section = file.back();
    if (section.remove) return fail(line, "a key being deleted cannot take values");

    RegEntry entry;
    entry.line = line;
    std::size_t pos = 0;
    if (text.starts_with('@')) {
      // The default value keeps an empty name, which write_entry turns back into @.
      ++pos;
    } else if (text.starts_with('"')) {
      auto name = quoted(text, pos, line);
      if (!name) return;
      entry.value.name = cp::utf8_to_wide(*name);
    } else {
      return fail(line, "a value line must start with a quoted name or @");
    }
    // Blanks are allowed on both sides of '='.
    pos = text.find_first_not_of(kWhitespace, pos);
    if (pos == std::string_view::npos || text[pos] != '=') return fail(line, "expected '=' after the value name");
    pos = text.find_first_not_of(kWhitespace, pos + 1);
    std::string_view data = pos == std::string_view::npos ? std::string_view() : text.substr(pos);

    // A '-' removes the value only when nothing but a comment follows it; other text after '-'
    // falls through to the unknown data error.
    if (data.starts_with('-') && ends_here(data.substr(1))) {
      entry.remove = true;
    } else if (data.starts_with('"')) {
      // quoted starts again on the data's opening quote in the full text, so pos ends after the
      // closing quote for the check below.
      auto value = quoted(text, pos, line);
      if (!value) return;
      if (!ends_here(text.substr(pos))) return fail(line, "unexpected text after the quoted data");
      entry.value.type = reg::kRegSz;
      entry.value.data = encode_string(cp::utf8_to_wide(*value));
    } else if (starts_with_nocase(data, "dword:")) {
      // Six skips "dword:". Example: "dword:0000002a" gives 42, stored as the four bytes 2a 00 00
      // 00; leading zeros count toward the eight digits.
      std::string_view digits = before_comment(data.substr(6));
      if (digits.ends_with('\\')) return fail(line, "dword data cannot continue on the next line (only hex data can)");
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
      // The data starts after "hex" and the type text, e.g. 3 + 4 for "hex(2):".
      auto bytes = hex_data(data.substr(3 + type_length), line);
      if (!bytes) return;
      entry.value.data = std::move(*bytes);
      // Only text types in a REGEDIT4 file are converted, other types keep their bytes as written,
      // and errors name the value's first line.
      if (ansi_ && is_text_type(entry.value.type) && !text_as_stored(entry.value.data, entry.line)) return;
    } else {
      return fail(line, "unknown value data (expected \"text\", dword:, hex:, hex(N): or -)");
    }
    section.entries.push_back(std::move(entry));
  }

  // After "hex": ":" for REG_BINARY or "(N):" with N in hex; `consumed` is set to the length read.
  static bool parse_hex_type(std::string_view rest, DWORD& type, std::size_t& consumed) {
    // Example: "(2):01,00" finds "):" at 2, reads type 2 from "2" and sets consumed to 4.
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
  bool ansi_;
  // Index of the next unread line, shared by run and hex_data.
  std::size_t next_ = 0;
  std::optional<RegParseError> failure_;
};

// Escapes only backslash and quote, the two escapes Parser::quoted accepts; other characters go
// out as UTF-8.
std::string quote(std::wstring_view text) {
  std::string out = "\"";
  for (char c : cp::wide_to_utf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A quoted string must end on its own line, so text with a line break cannot be written in quotes.
bool quotable(const std::wstring& text) { return text.find_first_of(L"\r\n") == std::wstring::npos; }

// Bytes go out as lowercase pairs joined by commas; once a line reaches kWrapColumn after a comma
// it ends with a backslash and the next starts with two spaces, the form hex_data reads as a
// continuation. No comma follows the last byte, and empty data leaves just the prefix.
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
    // REG_SZ is quoted only when decode_exact_string gives text whose encoding equals the stored
    // bytes and holds no line break; otherwise it falls through to the hex(N) form, which keeps
    // the bytes as they are.
    auto text = decode_exact_string(value.data);
    if (text && quotable(*text)) {
      out += line + quote(*text) + "\n";
      return;
    }
  }
  // A dword of any size but four bytes falls through to hex(N) as well.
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
    // The type is written in hex, the base parse_hex_type reads it in.
    std::snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(value.type));
    line += type;
  }
  write_hex(out, std::move(line), value.data);
}

}  // namespace

// A decoding failure is returned before any parsing, with no sections.
RegParseResult parse_reg_file(std::string_view bytes) {
  LineDecoder decoder;
  std::vector<std::string> lines = decoder.decode(bytes);
  if (decoder.failure) return RegParseResult{{}, decoder.failure};
  return Parser(std::move(lines), decoder.ansi).run();
}

std::string write_reg_file(const RegFile& file) {
  // The header is followed by a blank line, and so is each section.
  std::string out = std::string(kRegFileHeader) + "\n\n";
  for (const RegSection& section : file) {
    out += "[" + std::string(section.remove ? "-" : "") + display_key_path(section.path) + "]\n";
    for (const RegEntry& entry : section.entries) write_entry(out, entry);
    out += "\n";
  }
  return out;
}

}  // namespace tool

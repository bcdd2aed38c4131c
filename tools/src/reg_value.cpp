/*
 * Converts registry value data between stored bytes and user-facing text or JSON. For input,
 * parse_type_name and encode_data turn a --type name and a text argument into bytes, using
 * parse_integer for numbers. For output, display_data and write_data_json pick a form from the
 * type, reading REG_DWORD and REG_QWORD as numbers only at their exact size. The string helpers
 * move between UTF-16LE bytes and wide text.
 */
#include "tool/reg_value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/byte_order.h"
#include "platform/codepage.h"

namespace tool {
namespace {

namespace reg = platform::registry;
namespace cp = platform::codepage;

struct TypeName {
  DWORD type;
  std::string_view name;
};
constexpr TypeName kTypeNames[] = {
    {reg::kRegNone, "REG_NONE"},     {reg::kRegSz, "REG_SZ"},       {reg::kRegExpandSz, "REG_EXPAND_SZ"},
    {reg::kRegBinary, "REG_BINARY"}, {reg::kRegDword, "REG_DWORD"}, {reg::kRegMultiSz, "REG_MULTI_SZ"},
    {reg::kRegQword, "REG_QWORD"},
};
// The kinds a user may write with --type.
constexpr DWORD kWritableTypes[] = {reg::kRegSz,    reg::kRegExpandSz, reg::kRegDword,
                                    reg::kRegQword, reg::kRegBinary,   reg::kRegMultiSz};

// Only a REG_DWORD of exactly 4 bytes or a REG_QWORD of exactly 8 is a number; other sizes are
// shown as hex bytes.
std::optional<std::uint64_t> fixed_number(const Value& value) {
  if (value.type == reg::kRegDword && value.data.size() == 4) return from_little_endian(value.data);
  if (value.type == reg::kRegQword && value.data.size() == 8) return from_little_endian(value.data);
  return std::nullopt;
}

// Two lowercase digits per byte with no separator: the bytes 01 ff give "01ff".
std::string hex_string(const std::vector<unsigned char>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

bool is_string_type(DWORD type) { return type == reg::kRegSz || type == reg::kRegExpandSz; }

std::optional<std::vector<unsigned char>> parse_hex_pairs(std::string_view text) {
  std::string digits;
  for (char c : text) {
    // Spaces and commas are dropped wherever they are, so pairs come from the joined digits: "0
    // 1ff" gives 01 ff, and an odd digit count fails.
    if (c == ' ' || c == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned byte = 0;
    // Both characters passed the hex digit check above, so this parse cannot fail.
    std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    out.push_back(static_cast<unsigned char>(byte));
  }
  return out;
}

}  // namespace

std::vector<unsigned char> little_endian(std::uint64_t value, std::size_t size) {
  std::vector<unsigned char> out(size);
  platform::byte_order::store_le(out.data(), value, size);
  return out;
}

std::uint64_t from_little_endian(const std::vector<unsigned char>& data) {
  return platform::byte_order::load_le(data.data(), data.size());
}

std::optional<DWORD> parse_type_name(std::string_view name) {
  // Matching ignores case but covers only the writable types: "reg_sz" is accepted, "REG_NONE" is
  // not.
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (DWORD type : kWritableTypes) {
    if (type_name(type) == upper) return type;
  }
  return std::nullopt;
}

std::string type_name(DWORD type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return std::string(t.name);
  }
  char buf[32];
  // Unknown types show their number in hex: 0x20 gives "REG_TYPE_0x20".
  std::snprintf(buf, sizeof buf, "REG_TYPE_0x%X", static_cast<unsigned>(type));
  return buf;
}

std::optional<std::uint64_t> parse_integer(std::string_view text, unsigned bits) {
  // max is the largest value that fits in bits; shifting a 64-bit value by 64 is undefined, hence
  // the separate case.
  const std::uint64_t max = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  bool negative = false;
  int base = 10;
  // A 0x prefix and a minus sign do not combine: "-0x1" fails in the decimal parse.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!negative) return magnitude <= max ? std::optional(magnitude) : std::nullopt;
  // Negative numbers become two's complement within bits: for 32 bits, -1 gives 0xffffffff, and
  // -2147483648, magnitude max / 2 + 1, is the lowest allowed.
  if (magnitude > max / 2 + 1) return std::nullopt;
  return (~magnitude + 1) & max;
}

std::vector<unsigned char> encode_string(std::wstring_view text) { return cp::wide_to_utf16le(text, true); }

std::vector<unsigned char> encode_multi_string(const std::vector<std::wstring>& items) {
  std::vector<unsigned char> out;
  for (const std::wstring& item : items) {
    std::vector<unsigned char> bytes = encode_string(item);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), {0, 0});
  return out;
}

std::vector<std::wstring> decode_multi_string(const std::vector<unsigned char>& data) {
  std::vector<std::wstring> items;
  // An odd last byte is ignored. Items end at a zero 16-bit unit at an even offset; a zero unit
  // right after the previous end, the empty item, ends the list, and units after the last zero
  // unit still form an item.
  const std::size_t end = data.size() & ~std::size_t{1};
  std::size_t start = 0;
  for (std::size_t i = 0; i < end; i += 2) {
    if (data[i] != 0 || data[i + 1] != 0) continue;
    if (i == start) return items;  // the empty item ends the list
    items.push_back(cp::utf16le_to_wide(data.data() + start, i - start));
    start = i + 2;
  }
  if (start < end) items.push_back(cp::utf16le_to_wide(data.data() + start, end - start));
  return items;
}

std::optional<std::wstring> decode_exact_string(const std::vector<unsigned char>& data) {
  // Shorter or odd-length data cannot be a whole UTF-16LE string.
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  // Through UTF-8 and back, so text with a lone surrogate or an inner NUL does not count.
  std::wstring text = cp::utf8_to_wide(cp::wide_to_utf8(cp::utf16le_to_wide(data.data(), data.size())));
  // The bytes must equal what encode_string makes of the decoded text, which write_entry relies on
  // to quote a REG_SZ without changing it.
  if (encode_string(text) != data) return std::nullopt;
  return text;
}

std::optional<std::vector<unsigned char>> encode_data(DWORD type, std::string_view text, std::string& error) {
  if (is_string_type(type)) return encode_string(cp::utf8_to_wide(text));
  if (type == reg::kRegDword || type == reg::kRegQword) {
    const unsigned bits = type == reg::kRegDword ? 32 : 64;
    if (auto number = parse_integer(text, bits)) return little_endian(*number, bits / 8);
    error = type_name(type) + " data must be a " + std::to_string(bits) + "-bit decimal or 0x hex number, not \"" +
            std::string(text) + "\"";
    return std::nullopt;
  }
  if (type == reg::kRegBinary) {
    if (auto bytes = parse_hex_pairs(text)) return bytes;
    error = "REG_BINARY data must be pairs of hex digits (e.g. \"01 ff\"), not \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  if (type == reg::kRegMultiSz) {
    std::vector<std::wstring> items;
    for (std::size_t start = 0; start < text.size();) {
      // Items split at the two characters backslash and 0, the form display_data joins them with:
      // "a\0b" gives the items a and b, and empty text gives no items, only the two zero bytes
      // that end the list.
      std::size_t sep = text.find("\\0", start);
      if (sep == std::string_view::npos) sep = text.size();
      items.push_back(cp::utf8_to_wide(text.substr(start, sep - start)));
      start = sep + 2;
    }
    return encode_multi_string(items);
  }
  error = "cannot write values of type " + type_name(type);
  return std::nullopt;
}

std::string display_data(const Value& value) {
  if (is_string_type(value.type)) return cp::wide_to_utf8(cp::utf16le_to_wide(value.data.data(), value.data.size()));
  if (auto number = fixed_number(value)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%llx (%llu)", static_cast<unsigned long long>(*number),
                  static_cast<unsigned long long>(*number));
    return buf;
  }
  if (value.type == reg::kRegMultiSz) {
    std::string out;
    for (const std::wstring& item : decode_multi_string(value.data)) {
      if (!out.empty()) out += "\\0";
      out += cp::wide_to_utf8(item);
    }
    return out;
  }
  return hex_string(value.data);
}

void write_data_json(JsonWriter& json, const Value& value) {
  // Follows display_data's choice of form, but numbers become JSON numbers and multi-strings an
  // array of strings.
  if (is_string_type(value.type)) {
    json.string(display_data(value));
  } else if (auto number = fixed_number(value)) {
    json.number(*number);
  } else if (value.type == reg::kRegMultiSz) {
    json.begin_array();
    for (const std::wstring& item : decode_multi_string(value.data)) json.string(cp::wide_to_utf8(item));
    json.end_array();
  } else {
    json.string(hex_string(value.data));
  }
}

}  // namespace tool

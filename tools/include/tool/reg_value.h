#pragma once
// Registry values for the tool: type names, command-line data turned into the stored bytes, and
// stored bytes shown as text or JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "tool/json_writer.h"

namespace tool {

using platform::DWORD;
using platform::registry::Value;

// "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_QWORD", "REG_BINARY", "REG_MULTI_SZ" (any case).
std::optional<DWORD> parse_type_name(std::string_view name);
// The name of any type; unnamed ones as "REG_TYPE_0x<hex>".
std::string type_name(DWORD type);

// A number of `bits` bits: decimal, negative decimal (two's complement) or 0x hex.
std::optional<std::uint64_t> parse_integer(std::string_view text, unsigned bits);

// Numbers as stored: `size` bytes, least significant first (at most 8 are read back).
std::vector<unsigned char> little_endian(std::uint64_t value, std::size_t size);
std::uint64_t from_little_endian(const std::vector<unsigned char>& data);

// UTF-16LE with one terminating NUL, as REG_SZ is stored.
std::vector<unsigned char> encode_string(std::wstring_view text);
// Each item terminated, then one more terminator.
std::vector<unsigned char> encode_multi_string(const std::vector<std::wstring>& items);
std::vector<std::wstring> decode_multi_string(const std::vector<unsigned char>& data);
// The text when `data` is exactly one terminated UTF-16LE string that survives a trip through UTF-8.
std::optional<std::wstring> decode_exact_string(const std::vector<unsigned char>& data);

// Stored bytes of `type` from the tool's --data text (UTF-8): text for the string kinds, a number
// for REG_DWORD and REG_QWORD, hex digit pairs (spaces and commas ignored) for REG_BINARY, items
// separated by the two characters "\0" for REG_MULTI_SZ. Nothing with `error` set when malformed.
std::optional<std::vector<unsigned char>> encode_data(DWORD type, std::string_view text, std::string& error);

// The data for people (UTF-8) and for programs.
std::string display_data(const Value& value);
void write_data_json(JsonWriter& json, const Value& value);

}  // namespace tool

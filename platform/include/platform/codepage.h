#pragma once
// The system ANSI code page (932) and wide text: conversions and a double-byte-aware search.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::codepage {

inline constexpr unsigned kAnsiCodePage = 932;

// cp932 <-> wide. Unconvertible characters become '?' (to cp932) or U+FFFD (from cp932).
std::string wide_to_ansi(std::wstring_view text);
std::wstring ansi_to_wide(std::string_view text);

// UTF-8 <-> wide, for consoles, the tool and the stores.
std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide(std::string_view text);
std::string ansi_to_utf8(std::string_view text);
std::string utf8_to_ansi(std::string_view text);

// Wide <-> UTF-16LE bytes as stored in the registry and in wide event records.
// `with_terminator` appends one NUL code unit.
std::vector<unsigned char> wide_to_utf16le(std::wstring_view text, bool with_terminator);
// Decodes whole code units up to the first NUL (or the end).
std::wstring utf16le_to_wide(const void* data, std::size_t size);

// True when `byte` starts a double-byte character in cp932.
bool is_lead_byte(unsigned char byte);

// Position of `needle` in `haystack`, matching only at character starts; npos when absent.
std::size_t find_ansi(std::string_view haystack, std::string_view needle);

// Lower-cases the single-byte ASCII letters of cp932 text, leaving double-byte characters alone.
void lower_ansi_in_place(std::string& text);
void lower_wide_in_place(std::wstring& text);

}  // namespace platform::codepage

#pragma once
// printf-style formatting into a wide string, for the panel's short row and cell texts.

#include <cstdarg>
#include <cstddef>
#include <cwchar>
#include <iterator>
#include <string>

namespace status_panel {

// Texts longer than the buffer come out empty; the panel's are a few dozen characters.
inline std::wstring FormatText(const wchar_t* format, ...) {
  wchar_t text[128];
  std::va_list args;
  va_start(args, format);
  const int length = std::vswprintf(text, std::size(text), format, args);
  va_end(args);
  return length < 0 ? std::wstring() : std::wstring(text, static_cast<std::size_t>(length));
}

}  // namespace status_panel

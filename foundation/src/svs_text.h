#pragma once
// Text steps the wide and the narrow (cp932) forms of the service framework and the installer share;
// the only places where the two widths differ.

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/types.h"

namespace foundation::svs_text {

template <class CharT>
inline constexpr bool kWide = std::is_same_v<CharT, wchar_t>;

template <class CharT>
std::basic_string<CharT> FromAscii(std::string_view ascii) {
  return std::basic_string<CharT>(ascii.begin(), ascii.end());
}

// UTF-8 (the platform's narrow text) into the program's width; narrow programs hold cp932.
template <class CharT>
std::basic_string<CharT> FromUtf8(std::string_view utf8) {
  if constexpr (kWide<CharT>) {
    return platform::codepage::utf8_to_wide(utf8);
  } else {
    return platform::codepage::utf8_to_ansi(utf8);
  }
}

template <class CharT>
std::string ToUtf8(std::basic_string_view<CharT> text) {
  if constexpr (kWide<CharT>) {
    return platform::codepage::wide_to_utf8(text);
  } else {
    return platform::codepage::ansi_to_utf8(text);
  }
}

template <class CharT>
void LowerInPlace(std::basic_string<CharT>& text) {
  if constexpr (kWide<CharT>) {
    platform::codepage::lower_wide_in_place(text);
  } else {
    platform::codepage::lower_ansi_in_place(text);
  }
}

// Keeps at most `max` characters; cp932 text is never cut inside a double-byte character.
template <class CharT>
void TruncateInPlace(std::basic_string<CharT>& text, std::size_t max) {
  if (text.size() <= max) return;
  std::size_t keep = max;
  if constexpr (!kWide<CharT>) {
    std::size_t i = 0;
    while (i < max) {
      const bool lead = platform::codepage::is_lead_byte(static_cast<unsigned char>(text[i]));
      if (lead && i + 1 >= max) break;
      i += lead ? 2 : 1;
    }
    keep = i;
  }
  text.resize(keep);
}

// "<what> failed: <system message>" (the message keeps its line end), or
// "<what> failed: Unknown error <code>" in decimal or lower-case hexadecimal.
template <class CharT>
std::basic_string<CharT> FailureText(std::basic_string_view<CharT> what, platform::DWORD code, bool hexCode) {
  std::basic_string<CharT> text(what);
  text += FromAscii<CharT>(" failed: ");
  if (auto message = platform::format_message(code)) {
    text += FromUtf8<CharT>(*message);
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    text += FromAscii<CharT>("Unknown error ");
    text += FromAscii<CharT>(hexCode ? std::string(hex) : std::to_string(code));
  }
  return text;
}

// One error entry (category 0, id 0, one insertion string) under `source`; false when the source
// cannot be opened or the entry cannot be written.
template <class CharT>
bool WriteErrorEntry(std::basic_string_view<CharT> source, const std::basic_string<CharT>& text) {
  namespace el = platform::eventlog;
  if constexpr (kWide<CharT>) {
    auto handle = el::EventSource::open(source);
    return handle && handle->report(el::kErrorType, 0, 0, {text});
  } else {
    auto handle = el::EventSource::open_ansi(source);
    return handle && handle->report_ansi(el::kErrorType, 0, 0, {text});
  }
}

}  // namespace foundation::svs_text

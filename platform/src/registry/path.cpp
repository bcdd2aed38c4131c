/*
 * Turns registry key paths into the form that every lookup compares: a chosen 32- or 64-bit view,
 * lower-casing that ignores the process locale, and UTF-8 bytes. view_path splits off the first
 * element and decides whether Wow6432Node goes after Software; fold_path then writes head,
 * optional redirect and tail as one folded string.
 */
#include "registry/path.h"

#include <locale.h>

#include <cwctype>

#include "platform/app.h"
#include "platform/registry.h"

namespace platform::registry::detail {
namespace {

constexpr std::wstring_view kSoftware = L"software";
constexpr std::wstring_view kWow64Node = L"wow6432node";

// Case folding must not follow the process locale: every process has to find the same keys.
locale_t folding_locale() {
  // Made once and shared; if newlocale fails it stays null, and fold leaves non-ASCII characters
  // as they are.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

wchar_t fold(wchar_t c) {
  // ASCII is folded inline, without the locale.
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  const locale_t locale = folding_locale();
  return locale ? static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), locale)) : c;
}

void append_code_point(char32_t cp, std::string& out) {
  // Surrogate halves, which are not combined into pairs here, and values beyond U+10FFFF become
  // U+FFFD, so each character always encodes as a valid sequence.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool equals_folded(std::wstring_view text, std::wstring_view folded) {
  if (text.size() != folded.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only `text` is folded, so `folded` must already be in folded form.
    if (fold(text[i]) != folded[i]) return false;
  }
  return true;
}

}  // namespace

ViewedPath view_path(std::wstring_view path, DWORD access) {
  while (!path.empty() && path.front() == L'\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == L'\\') path.remove_suffix(1);

  ViewedPath out;
  const std::size_t split = path.find(L'\\');
  out.head = path.substr(0, split);
  out.tail = split == std::wstring_view::npos ? std::wstring_view{} : path.substr(split);

  // A 32-bit program sees the 32-bit view unless kKeyWow64_64Key is set; a 64-bit program sees it
  // only with kKeyWow64_32Key.
  const bool view32 = app::is_32bit_program() ? (access & kKeyWow64_64Key) == 0 : (access & kKeyWow64_32Key) != 0;
  if (!view32 || !equals_folded(out.head, kSoftware)) return out;
  // Takes the element after head, e.g. "Vendor" from tail \Vendor\App; with no further backslash,
  // npos - 1 makes substr take the rest. A path that already names Wow6432Node is not redirected.
  const std::wstring_view second = out.tail.empty() ? out.tail : out.tail.substr(1, out.tail.find(L'\\', 1) - 1);
  out.redirect = !equals_folded(second, kWow64Node);
  return out;
}

void append_folded(std::wstring_view text, std::string& out) {
  for (wchar_t c : text) append_code_point(static_cast<char32_t>(fold(c)), out);
}

void append_utf8(std::wstring_view text, std::string& out) {
  for (wchar_t c : text) append_code_point(static_cast<char32_t>(c), out);
}

void fold_path(const ViewedPath& path, std::string& out) {
  out.clear();
  append_folded(path.head, out);
  if (path.redirect) out += "\\wow6432node";
  append_folded(path.tail, out);
}

}  // namespace platform::registry::detail

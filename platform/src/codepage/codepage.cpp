/*
 * Converts text between wide strings, the ANSI code page, UTF-8 and UTF-16LE, and offers searching
 * and lower-casing that step over two-byte ANSI characters. The iconv conversions go through one
 * Converter per thread and direction, each held in a thread_local. A unit that iconv rejects is
 * replaced instead of failing the whole call. ANSI to UTF-8 and back goes through wide text.
 * UTF-16LE is built and read by hand, splitting and joining surrogate pairs.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <memory>

namespace platform::codepage {
namespace {

// One iconv descriptor per thread and direction; iconv state is not thread-safe.
class Converter {
 public:
  // iconv_open returns (iconv_t)-1 on failure; the object is then invalid and run returns empty
  // output.
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; an input unit that cannot be converted is replaced by `replacement` and skipped
  // (`in_unit` bytes). Returns the output bytes.
  std::string run(const char* in, std::size_t in_size, std::size_t in_unit, std::string_view replacement) {
    std::string out;
    if (!valid()) return out;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // The first guess is 4 output bytes per input byte plus 16; E2BIG doubles the buffer as
    // needed.
    out.resize(in_size * 4 + 16);
    char* src = const_cast<char*>(in);
    std::size_t src_left = in_size;
    char* dst = out.data();
    std::size_t dst_left = out.size();
    while (src_left > 0) {
      // A result other than -1 means all input was converted; -1 leaves the reason in errno.
      if (::iconv(cd_, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) {
        // The write offset is saved before resize, because resize may move the buffer.
        std::size_t used = static_cast<std::size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dst_left = out.size() - used;
        continue;
      }
      // EILSEQ or EINVAL: replace one unit and go on.
      std::size_t skip = std::min(in_unit, src_left);
      src += skip;
      src_left -= skip;
      // This keeps room for the replacement plus some slack before copying it in.
      if (dst_left < replacement.size() + 8) {
        std::size_t used = static_cast<std::size_t>(dst - out.data());
        out.resize(out.size() * 2 + replacement.size());
        dst = out.data() + used;
        dst_left = out.size() - used;
      }
      std::memcpy(dst, replacement.data(), replacement.size());
      dst += replacement.size();
      dst_left -= replacement.size();
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // The buffer is trimmed to the bytes actually written.
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
  }

 private:
  iconv_t cd_;
};

// These are iconv's encoding names; WCHAR_T is the platform's wchar_t encoding.
constexpr char kWide[] = "WCHAR_T";
constexpr char kAnsi[] = "CP932";
constexpr char kUtf8[] = "UTF-8";

std::wstring bytes_to_wide(const std::string& bytes) {
  // The bytes are reinterpreted as wchar_t; a trailing partial unit is dropped.
  std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(wchar_t));
  return out;
}

// U+FFFD is given as the raw bytes of one wchar_t, matching the wide output that bytes_to_wide
// rebuilds.
std::string replacement_wide() {
  const wchar_t r = 0xFFFD;
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

}  // namespace

std::string wide_to_ansi(std::wstring_view text) {
  thread_local Converter conv(kAnsi, kWide);
  // A wide character with no ANSI form becomes '?'.
  return conv.run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t), sizeof(wchar_t), "?");
}

std::wstring ansi_to_wide(std::string_view text) {
  thread_local Converter conv(kWide, kAnsi);
  return bytes_to_wide(conv.run(text.data(), text.size(), 1, replacement_wide()));
}

std::string wide_to_utf8(std::wstring_view text) {
  thread_local Converter conv(kUtf8, kWide);
  return conv.run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t), sizeof(wchar_t),
                  "\xEF\xBF\xBD");
}

std::wstring utf8_to_wide(std::string_view text) {
  thread_local Converter conv(kWide, kUtf8);
  return bytes_to_wide(conv.run(text.data(), text.size(), 1, replacement_wide()));
}

// Both directions go through wide text, so each replacement rule of the two steps applies.
std::string ansi_to_utf8(std::string_view text) { return wide_to_utf8(ansi_to_wide(text)); }
std::string utf8_to_ansi(std::string_view text) { return wide_to_ansi(utf8_to_wide(text)); }

std::vector<unsigned char> wide_to_utf16le(std::wstring_view text, bool with_terminator) {
  std::vector<unsigned char> out;
  // The reserve assumes no surrogate pairs; pairs just grow the vector.
  out.reserve((text.size() + 1) * 2);
  auto put = [&out](char16_t unit) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
  };
  for (wchar_t wc : text) {
    auto cp = static_cast<char32_t>(wc);
    // Code points above the BMP become surrogate pairs. For U+1F600, cp-0x10000 is 0xF600, the
    // high unit is 0xD800+0x3D=0xD83D and the low unit is 0xDC00+0x200=0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else if (cp > 0x10FFFF) {
      put(0xFFFD);
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  if (with_terminator) put(0);
  return out;
}

std::wstring utf16le_to_wide(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::wstring out;
  // An odd trailing byte is ignored.
  std::size_t units = size / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t unit = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    // Reading stops at the first zero unit, so a terminated buffer yields only the text before it.
    if (unit == 0) break;
    // A high surrogate is joined only when a low one follows; an unpaired surrogate is copied as
    // it is.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      char32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(unit));
  }
  return out;
}

// A byte in these ranges starts a two-byte ANSI character.
bool is_lead_byte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// Matches are tried only at character starts, so a needle cannot match from the trail byte of a
// two-byte character. An empty needle matches at 0.
std::size_t find_ansi(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return 0;
  for (std::size_t i = 0; i + needle.size() <= haystack.size();) {
    if (haystack.compare(i, needle.size(), needle) == 0) return i;
    // A lead byte in the last position counts as a single byte.
    bool lead = is_lead_byte(static_cast<unsigned char>(haystack[i])) && i + 1 < haystack.size();
    i += lead ? 2 : 1;
  }
  return std::string_view::npos;
}

// Only ASCII A-Z are lowered. Trail bytes are skipped because they can have the value of an ASCII
// capital.
void lower_ansi_in_place(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (is_lead_byte(c) && i + 1 < text.size()) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      text[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
}

void lower_wide_in_place(std::wstring& text) {
  // towlower follows the current C locale.
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace platform::codepage

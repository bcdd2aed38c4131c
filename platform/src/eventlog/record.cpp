// The record layout readers hand out: a 56-byte little-endian header, the source and computer names,
// the (absent) user SID slot aligned to 4, the insertion strings, the raw data, padding to 4 and the
// length repeated at the end.

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "eventlog/store.h"
#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/eventlog.h"

namespace platform::eventlog {
namespace {

// Header field offsets.
constexpr std::size_t kLengthAt = 0;
constexpr std::size_t kReservedAt = 4;
constexpr std::size_t kRecordNumberAt = 8;
constexpr std::size_t kTimeGeneratedAt = 12;
constexpr std::size_t kTimeWrittenAt = 16;
constexpr std::size_t kEventIdAt = 20;
constexpr std::size_t kEventTypeAt = 24;
constexpr std::size_t kNumStringsAt = 26;
constexpr std::size_t kEventCategoryAt = 28;
constexpr std::size_t kStringOffsetAt = 36;
constexpr std::size_t kUserSidOffsetAt = 44;
constexpr std::size_t kDataLengthAt = 48;
constexpr std::size_t kDataOffsetAt = 52;

// Calls `put(char32_t)` for each character of well-formed UTF-8; false, part way through, on overlong
// forms, surrogates, code points past U+10FFFF and broken sequences, which the converter replaces
// its own way.
template <typename Put>
bool decode_utf8(std::string_view text, Put&& put) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t cp = lead;
    char32_t least = 0;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
      } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
      } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
      } else {
        return false;
      }
      if (text.size() - i < length) return false;
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (next & 0x3F);
      }
      if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    put(cp);
    i += length;
  }
  return true;
}

// The cp932 form of each character, asked of the converter once per thread and character. cp932
// has no shift state, so a text converts to its characters' forms end to end, '?' standing for
// each one it lacks. The table of the BMP is allocated 256 characters at a time, as they are met.
class AnsiForms {
 public:
  void append(char32_t cp, std::vector<unsigned char>& out) {
    if (cp > 0xFFFF) return append_converted(cp, out);  // none in cp932: not worth a table
    auto& page = pages_[cp >> 8];
    if (!page) page = std::make_unique<Page>();
    Form& form = (*page)[cp & 0xFF];
    if (!form.known) {
      const std::string ansi = convert(cp);
      if (ansi.size() > sizeof form.bytes) return append_converted(cp, out);
      form.size = static_cast<unsigned char>(ansi.size());
      std::copy(ansi.begin(), ansi.end(), form.bytes);
      form.known = true;
    }
    out.insert(out.end(), form.bytes, form.bytes + form.size);
  }

 private:
  struct Form {
    bool known = false;
    unsigned char size = 0;
    unsigned char bytes[2] = {};
  };
  using Page = std::array<Form, 256>;

  static std::string convert(char32_t cp) {
    const auto wc = static_cast<wchar_t>(cp);
    return codepage::wide_to_ansi(std::wstring_view(&wc, 1));
  }
  static void append_converted(char32_t cp, std::vector<unsigned char>& out) {
    const std::string ansi = convert(cp);
    out.insert(out.end(), ansi.begin(), ansi.end());
  }

  std::array<std::unique_ptr<Page>, 256> pages_;
};

// ASCII is the same in every form. (A negative wide character counts too, as it always has here.)
bool is_ascii(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class RecordWriter {
 public:
  // Writes into `buffer`, whose capacity is kept.
  RecordWriter(bool wide, std::size_t capacity, std::vector<unsigned char> buffer)
      : wide_(wide), bytes_(std::move(buffer)) {
    bytes_.clear();
    bytes_.reserve(capacity);
    bytes_.resize(kRecordHeaderSize, 0);
  }

  std::size_t size() const { return bytes_.size(); }

  void put_word(std::size_t at, WORD value) { byte_order::store_le(&bytes_[at], value, sizeof value); }
  void put_dword(std::size_t at, DWORD value) { byte_order::store_le(&bytes_[at], value, sizeof value); }

  // Appends NUL-terminated text in the record's form (cp932 or UTF-16LE); it ends at its first NUL.
  // ASCII, the usual source and computer names and many strings, is the same in both forms and
  // goes byte by byte; only other text takes the converter.
  void append_text(const std::wstring& text) {
    const std::wstring_view view(text.c_str());
    if (is_ascii(view)) {
      append_ascii(view);
    } else if (wide_) {
      append(codepage::wide_to_utf16le(view, true));
    } else {
      append_ansi(view);
    }
  }

  // The same for text as stored, in UTF-8, decoded here; text that is not well formed goes through
  // the wide form exactly as before.
  void append_text(std::string_view utf8) {
    const std::string_view view = utf8.substr(0, utf8.find('\0'));
    if (is_ascii(view)) return append_ascii(view);
    const std::size_t start = bytes_.size();
    const bool decoded = wide_ ? decode_utf8(view, [this](char32_t cp) { append_utf16(cp); })
                               : decode_utf8(view, [this](char32_t cp) { ansi_forms().append(cp, bytes_); });
    if (!decoded) {
      bytes_.resize(start);
      return append_text(codepage::utf8_to_wide(utf8));
    }
    if (wide_) {
      append_utf16(0);
    } else {
      bytes_.push_back(0);
    }
  }

  void append(const std::vector<unsigned char>& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void align4() { bytes_.resize((bytes_.size() + 3) & ~std::size_t{3}, 0); }
  void append_dword(DWORD value) {
    bytes_.resize(bytes_.size() + 4);
    put_dword(bytes_.size() - 4, value);
  }

  std::vector<unsigned char> take() { return std::move(bytes_); }

 private:
  template <typename Char>
  void append_ascii(std::basic_string_view<Char> text) {
    const std::size_t unit = wide_ ? 2 : 1;
    std::size_t at = bytes_.size();
    bytes_.resize(at + (text.size() + 1) * unit, 0);
    for (Char c : text) {
      bytes_[at] = static_cast<unsigned char>(c);
      at += unit;
    }
  }

  void append_ansi(std::wstring_view text) {
    const std::string ansi = codepage::wide_to_ansi(text);
    bytes_.insert(bytes_.end(), ansi.begin(), ansi.end());
    bytes_.push_back(0);
  }

  static AnsiForms& ansi_forms() {
    thread_local AnsiForms forms;
    return forms;
  }

  // One code point, below U+110000 and not a surrogate, as UTF-16LE.
  void append_utf16(char32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      append_unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      append_unit(static_cast<char16_t>(cp));
    }
  }
  void append_unit(char16_t unit) {
    bytes_.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes_.push_back(static_cast<unsigned char>(unit >> 8));
  }

  bool wide_;
  std::vector<unsigned char> bytes_;
};



// The strings of either form, and the characters they hold at most (a wide character or a UTF-8 byte).
std::size_t string_count(const Entry& entry) { return entry.strings.size(); }
std::size_t string_count(const detail::StoredEntry& entry) { return entry.num_strings; }

template <typename Fn>
void for_each_string(const Entry& entry, Fn&& fn) {
  for (const auto& s : entry.strings) fn(s);
}
template <typename Fn>
void for_each_string(const detail::StoredEntry& entry, Fn&& fn) {
  detail::for_each_string(entry.strings, entry.num_strings, fn);
}

template <typename AnyEntry>
std::size_t text_size(const AnyEntry& entry) {
  std::size_t chars = entry.source.size() + entry.computer.size() + string_count(entry) + 2;
  for_each_string(entry, [&chars](const auto& s) { chars += s.size(); });
  return chars;
}

template <typename AnyEntry>
std::vector<unsigned char> lay_out(const AnyEntry& entry, bool wide, std::vector<unsigned char> buffer) {
  // Room for every character at its widest in either form, so the record is allocated once.
  RecordWriter w(wide, kRecordHeaderSize + text_size(entry) * 4 + entry.data.size() + 12, std::move(buffer));
  w.append_text(entry.source);
  w.append_text(entry.computer);
  w.align4();
  const auto sid_offset = static_cast<DWORD>(w.size());  // no SID: its slot is empty
  for_each_string(entry, [&w](const auto& s) { w.append_text(s); });
  const auto data_offset = static_cast<DWORD>(w.size());
  w.append(entry.data);
  w.align4();
  const auto length = static_cast<DWORD>(w.size() + 4);
  w.append_dword(length);

  w.put_dword(kLengthAt, length);
  w.put_dword(kReservedAt, kRecordSignature);
  w.put_dword(kRecordNumberAt, entry.record_number);
  w.put_dword(kTimeGeneratedAt, static_cast<DWORD>(entry.time_generated));
  w.put_dword(kTimeWrittenAt, static_cast<DWORD>(entry.time_written));
  w.put_dword(kEventIdAt, entry.event_id);
  w.put_word(kEventTypeAt, entry.type);
  w.put_word(kNumStringsAt, static_cast<WORD>(string_count(entry)));
  w.put_word(kEventCategoryAt, entry.category);
  w.put_dword(kStringOffsetAt, sid_offset);
  w.put_dword(kUserSidOffsetAt, sid_offset);
  w.put_dword(kDataLengthAt, static_cast<DWORD>(entry.data.size()));
  w.put_dword(kDataOffsetAt, data_offset);
  return w.take();
}

}  // namespace

std::vector<unsigned char> build_record(const Entry& entry, bool wide) { return lay_out(entry, wide, {}); }

namespace detail {
void build_record(const StoredEntry& entry, bool wide, std::vector<unsigned char>& out) {
  out = lay_out(entry, wide, std::move(out));
}
}  // namespace detail

}  // namespace platform::eventlog

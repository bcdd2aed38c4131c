// The record layout readers hand out: a 56-byte little-endian header, the source and computer names,
// the (absent) user SID slot aligned to 4, the insertion strings, the raw data, padding to 4 and the
// length repeated at the end.

#include <algorithm>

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

class RecordWriter {
 public:
  RecordWriter(bool wide, std::size_t capacity) : wide_(wide) {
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
    if (std::all_of(view.begin(), view.end(), [](wchar_t c) { return c < 0x80; })) {
      const std::size_t unit = wide_ ? 2 : 1;
      std::size_t at = bytes_.size();
      bytes_.resize(at + (view.size() + 1) * unit, 0);
      for (wchar_t c : view) {
        bytes_[at] = static_cast<unsigned char>(c);
        at += unit;
      }
    } else if (wide_) {
      append(codepage::wide_to_utf16le(view, true));
    } else {
      std::string ansi = codepage::wide_to_ansi(view);
      bytes_.insert(bytes_.end(), ansi.begin(), ansi.end());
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
  bool wide_;
  std::vector<unsigned char> bytes_;
};

}  // namespace

std::vector<unsigned char> build_record(const Entry& entry, bool wide) {
  // Room for every character at its widest in either form, so the record is allocated once.
  std::size_t chars = entry.source.size() + entry.computer.size() + entry.strings.size() + 2;
  for (const auto& s : entry.strings) chars += s.size();
  RecordWriter w(wide, kRecordHeaderSize + chars * 4 + entry.data.size() + 12);
  w.append_text(entry.source);
  w.append_text(entry.computer);
  w.align4();
  const auto sid_offset = static_cast<DWORD>(w.size());  // no SID: its slot is empty
  for (const auto& s : entry.strings) w.append_text(s);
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
  w.put_word(kNumStringsAt, static_cast<WORD>(entry.strings.size()));
  w.put_word(kEventCategoryAt, entry.category);
  w.put_dword(kStringOffsetAt, sid_offset);
  w.put_dword(kUserSidOffsetAt, sid_offset);
  w.put_dword(kDataLengthAt, static_cast<DWORD>(entry.data.size()));
  w.put_dword(kDataOffsetAt, data_offset);
  return w.take();
}

}  // namespace platform::eventlog

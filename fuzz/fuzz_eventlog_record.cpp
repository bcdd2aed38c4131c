// Event-log records as a reader of the Application log meets them. An entry made of the input is
// built in its ANSI and its wide layout and read back field by field; both the built records and the
// raw input go through the log watcher's match of a record against the watched events.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "logwatch_service/mail_text.h"
#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/eventlog.h"
#include "record_read.h"

namespace ev = platform::eventlog;
namespace cp = platform::codepage;
using fuzz::check;

namespace {

constexpr std::size_t kFixedBytes = 16;  // record number, time, event id, type and category
constexpr std::size_t kMaxPieces = 8;    // source, computer, up to five strings, data

class RecordView {
 public:
  explicit RecordView(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  std::uint64_t at(std::size_t offset, std::size_t size) const {
    check(offset + size <= bytes_.size());
    return platform::byte_order::load_le(bytes_.data() + offset, size);
  }
  // The text that starts at `offset` in the record's form, and where the next one starts.
  std::vector<unsigned char> text(std::size_t& offset, bool wide) const {
    const std::size_t unit = wide ? 2 : 1;
    std::size_t end = offset;
    while (at(end, unit) != 0) end += unit;
    std::vector<unsigned char> out(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                   bytes_.begin() + static_cast<std::ptrdiff_t>(end + unit));
    offset = end + unit;
    return out;
  }

 private:
  const std::vector<unsigned char>& bytes_;
};

// A text in a record's form, as the writer puts it: up to its first NUL, terminated.
std::vector<unsigned char> record_form(const std::wstring& text, bool wide) {
  const std::wstring_view view(text.c_str());
  if (wide) return cp::wide_to_utf16le(view, true);
  const std::string ansi = cp::wide_to_ansi(view);
  std::vector<unsigned char> out(ansi.begin(), ansi.end());
  out.push_back(0);
  return out;
}

ev::Entry entry_of(const std::uint8_t* data, std::size_t size) {
  ev::Entry entry;
  std::uint8_t fixed[kFixedBytes] = {};
  std::memcpy(fixed, data, std::min(size, kFixedBytes));
  entry.record_number = static_cast<platform::DWORD>(platform::byte_order::load_le(fixed, 4));
  entry.time_generated = entry.time_written = static_cast<std::int64_t>(platform::byte_order::load_le(fixed + 4, 4));
  entry.event_id = static_cast<platform::DWORD>(platform::byte_order::load_le(fixed + 8, 4));
  entry.type = static_cast<platform::WORD>(platform::byte_order::load_le(fixed + 12, 2));
  entry.category = static_cast<platform::WORD>(platform::byte_order::load_le(fixed + 14, 2));
  const std::size_t skip = std::min(size, kFixedBytes);
  auto parts = fuzz::pieces(fuzz::text_of(data + skip, size - skip), kMaxPieces);
  parts.resize(std::max<std::size_t>(parts.size(), 3));
  entry.source = cp::utf8_to_wide(parts.front());
  entry.computer = cp::utf8_to_wide(parts[1]);
  for (std::size_t i = 2; i + 1 < parts.size(); ++i) entry.strings.push_back(cp::utf8_to_wide(parts[i]));
  entry.data.assign(parts.back().begin(), parts.back().end());
  return entry;
}

void check_record(const ev::Entry& entry, bool wide) {
  const std::vector<unsigned char> bytes = ev::build_record(entry, wide);
  const RecordView record(bytes);
  check(bytes.size() % 4 == 0 && bytes.size() >= ev::kRecordHeaderSize + 4);
  check(record.at(0, 4) == bytes.size() && record.at(bytes.size() - 4, 4) == bytes.size());
  check(record.at(4, 4) == ev::kRecordSignature);
  check(record.at(8, 4) == entry.record_number && record.at(20, 4) == entry.event_id);
  check(record.at(24, 2) == entry.type && record.at(26, 2) == entry.strings.size() && record.at(28, 2) == entry.category);

  std::size_t offset = ev::kRecordHeaderSize;
  check(record.text(offset, wide) == record_form(entry.source, wide));
  check(record.text(offset, wide) == record_form(entry.computer, wide));
  offset = record.at(36, 4);
  check(offset == record.at(44, 4) && offset % 4 == 0);
  for (const auto& string : entry.strings) check(record.text(offset, wide) == record_form(string, wide));
  const std::size_t data_offset = record.at(52, 4);
  const std::size_t data_length = record.at(48, 4);
  check(offset == data_offset && data_length == entry.data.size());
  check(data_offset + data_length <= bytes.size() - 4);
  check(std::equal(entry.data.begin(), entry.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data_offset)));

  if (!wide) {
    const std::string source = cp::wide_to_ansi(std::wstring_view(entry.source.c_str()));
    const logwatch::WatchedEvent* expected =
        logwatch::IsWatchedSource(source) ? logwatch::FindWatchedEvent(entry.event_id) : nullptr;
    check(logwatch::WatchedEventOf(bytes) == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input as a record of its own, exactly sized, so any read past it is reported.
  const std::vector<platform::BYTE> raw(data, data + size);
  if (logwatch::WatchedEventOf(raw)) check(size > ev::kRecordHeaderSize);

  const ev::Entry entry = entry_of(data, size);
  check_record(entry, false);
  check_record(entry, true);
  return 0;
}

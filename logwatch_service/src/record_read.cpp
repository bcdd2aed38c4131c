/*
 * Reads the event log one entry at a time and picks out watched entries. ReadNextRecord sizes each
 * entry with a header-sized probe, then reads it whole into the caller's buffer. WatchedEventOf
 * takes the event id and source name from that buffer.
 */
#include "record_read.h"

#include <array>
#include <cstring>
#include <string_view>
#include <new>

#include "platform/byte_order.h"
#include "platform/errors.h"

namespace logwatch {

namespace ev = platform::eventlog;

namespace {
constexpr std::size_t kEventIdOffset = 20;
}  // namespace

RecordRead ReadNextRecord(ev::LogReader& log, platform::DWORD direction, std::vector<platform::BYTE>& record) {
  const platform::DWORD flags = ev::kSequentialRead | direction;
  std::array<platform::BYTE, ev::kRecordHeaderSize> probe{};
  platform::DWORD read = 0;
  platform::DWORD needed = 0;
  const bool probed = log.read(flags, 0, probe.data(), static_cast<platform::DWORD>(probe.size()), &read, &needed, false);
  // A probe that needs no bytes means no entry is left to read.
  if (needed == 0) return RecordRead::End;
  // Only an insufficient-buffer error leads on to the full read; anything else counts as a
  // failure.
  if (probed || platform::last_error() != platform::kErrorInsufficientBuffer) return RecordRead::Failed;
  try {
    // The buffer is sized to exactly the length the probe reported.
    record.assign(needed, 0);
  } catch (const std::bad_alloc&) {
    return RecordRead::Failed;
  }
  platform::DWORD ignored = 0;
  return log.read(flags, 0, record.data(), needed, &read, &ignored, false) ? RecordRead::Entry : RecordRead::Failed;
}

const WatchedEvent* WatchedEventOf(const std::vector<platform::BYTE>& record) {
  // The record must reach past the header, so at least one byte of the source name is present.
  if (record.size() <= ev::kRecordHeaderSize) return nullptr;
  const auto eventId = static_cast<platform::DWORD>(platform::byte_order::load_le(record.data() + kEventIdOffset, 4));
  const auto* name = reinterpret_cast<const char*>(record.data() + ev::kRecordHeaderSize);
  // strnlen keeps the name inside the record even when it has no terminator.
  const std::string_view source(name, ::strnlen(name, record.size() - ev::kRecordHeaderSize));
  const WatchedEvent* event = FindWatchedEvent(eventId);
  // Both tests must pass: a watched code from any other source gives nullptr.
  return event && IsWatchedSource(source) ? event : nullptr;
}

}  // namespace logwatch

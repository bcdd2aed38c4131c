#pragma once
// One entry of the log in its ANSI record form, read as the watcher reads every entry: a 56-byte
// probe that learns the entry's size, then a read into a buffer of exactly that size.

#include <vector>

#include "logwatch_service/mail_text.h"

#include "platform/eventlog.h"
#include "platform/types.h"

namespace logwatch {

enum class RecordRead {
  Entry,   // `record` holds the next entry
  End,     // the probe reported no size: no further entry
  Failed,  // any other failure; the position is where the failing read left it
};

// `direction` is kForwardsRead or kBackwardsRead.
RecordRead ReadNextRecord(platform::eventlog::LogReader& log, platform::DWORD direction,
                          std::vector<platform::BYTE>& record);

// The watched event an ANSI record reports: its event code is watched and its source name (up to
// its NUL, never past the record) is a watched one. nullptr otherwise, or for a bare header.
const WatchedEvent* WatchedEventOf(const std::vector<platform::BYTE>& record);

}  // namespace logwatch

#pragma once
// The entries of the event logs as rows of eventlog.db: appending with the size cap, fetching runs of
// rows in either direction, counting, clearing. Every function returns a system error code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog.h"

namespace platform::eventlog::detail {

// Sets the last error when `error` is one; true when it is kErrorSuccess.
bool succeeded(DWORD error);

// Opens the store if needed; tells whether it can be used.
DWORD check_store();

// Stores `entry` as the newest of `log`, setting its record number, then removes the oldest entries
// while the log is over its cap (the new entry always stays).
DWORD append(std::string_view log, Entry& entry);

// An entry as stored: its text in UTF-8, the insertion strings NUL-terminated one after another.
// Readers build records straight from it, without the wide text of `Entry`.
struct StoredEntry {
  DWORD record_number = 0;
  std::int64_t time_generated = 0;
  std::int64_t time_written = 0;
  DWORD event_id = 0;
  WORD type = 0;
  WORD category = 0;
  std::string source;
  std::string computer;
  std::size_t num_strings = 0;
  std::string strings;
  std::vector<unsigned char> data;
};

// Calls `fn(std::string_view)` for each of the `count` strings of a stored blob; a string ends at its
// first NUL, and strings past the blob's end are empty.
template <typename Fn>
void for_each_string(std::string_view blob, std::size_t count, Fn&& fn) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = std::min(blob.find('\0'), blob.size());
    fn(blob.substr(0, end));
    blob.remove_prefix(std::min(end + 1, blob.size()));
  }
}

// The same record `build_record` makes of the decoded entry, byte for byte, into `out` (its
// capacity reused).
void build_record(const StoredEntry& entry, bool wide, std::vector<unsigned char>& out);

// Up to `limit` entries starting at record `from` (inclusive) and going forwards or backwards, in
// place of `out`'s; its entries are overwritten, so a scan allocates only when a row outgrows them.
DWORD fetch(std::string_view log, std::int64_t from, bool forwards, std::size_t limit,
            std::vector<StoredEntry>& out);

// Entries oldest first, optionally of one source, optionally only the last `tail` of them.
DWORD select(std::string_view log, const std::optional<std::wstring>& source, std::optional<std::size_t> tail,
             std::vector<Entry>& out);

DWORD count(std::string_view log, DWORD& out);
DWORD oldest(std::string_view log, DWORD& out);  // 0 when the log is empty

// Removes every entry; record numbers go on where they were.
DWORD clear(std::string_view log);
DWORD set_max_size(std::string_view log, std::uint64_t bytes);

}  // namespace platform::eventlog::detail

#pragma once
// The entries of the event logs as rows of eventlog.db: appending with the size cap, fetching runs of
// rows in either direction, counting, clearing. Every function returns a system error code.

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

// Up to `limit` entries starting at record `from` (inclusive) and going forwards or backwards.
DWORD fetch(std::string_view log, std::int64_t from, bool forwards, std::size_t limit, std::vector<Entry>& out);

// Entries oldest first, optionally of one source, optionally only the last `tail` of them.
DWORD select(std::string_view log, const std::optional<std::wstring>& source, std::optional<std::size_t> tail,
             std::vector<Entry>& out);

DWORD count(std::string_view log, DWORD& out);
DWORD oldest(std::string_view log, DWORD& out);  // 0 when the log is empty

// Removes every entry; record numbers go on where they were.
DWORD clear(std::string_view log);
DWORD set_max_size(std::string_view log, std::uint64_t bytes);

}  // namespace platform::eventlog::detail

#pragma once
// The daily update search: at most once a day ask the update agent how many software updates are
// pending and whether they need a restart, and leave the answer under "WebUIConfig".

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/types.h"

using platform::BYTE;
using platform::DWORD;

// Holds COM initialised on the calling thread for its lifetime.
class WinUpdateCheck {
 public:
  WinUpdateCheck();
  virtual ~WinUpdateCheck();
  WinUpdateCheck(const WinUpdateCheck&) = delete;
  WinUpdateCheck& operator=(const WinUpdateCheck&) = delete;
};

// Searches when no valid LastUpdateCheck is stored or it is at least 86400 s old; writes UpdateNum
// and ReqReboot after a successful search and a fresh LastUpdateCheck after every search.
void CheckForUpdates();

// Sets both outputs to 0, then counts the pending software updates and takes the reboot behaviour
// of the first update whose behaviour can be read (1 and 2 kept, anything else 0). 1 when the
// search and the count succeeded, else 0.
int SearchUpdates(DWORD* count, DWORD* reboot);

// ---- LastUpdateCheck: the 16-byte date-and-time record (eight little-endian 16-bit fields:
// year, month, day of week, day of month, hour, minute, second, milliseconds) ----

inline constexpr std::size_t kLastUpdateCheckSize = 16;
using LastUpdateCheckRecord = std::array<BYTE, kLastUpdateCheckSize>;

// The record of a broken-down local time (milliseconds 0); all zeros without one.
LastUpdateCheckRecord MakeLastUpdateCheck(const std::tm* local);

// The calendar time a stored record stands for: a year below 1900 is the epoch (0); year, month,
// day of month, hour, minute and second are read as local time. Nothing when those fields do not
// make a real date and time, or the local-time conversion cannot represent it.
std::optional<std::int64_t> StoredCheckTime(const LastUpdateCheckRecord& record);

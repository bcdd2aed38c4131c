#pragma once
// The program's string table: the service description and the two mail formats, kept as UTF-16
// and handed out in the system's ANSI code page (cp932), as a narrow program loads them.

#include <optional>
#include <string>

#include "platform/types.h"

namespace logwatch {

inline constexpr platform::DWORD IDS_SERVICE_DESCRIPTION = 1;
inline constexpr platform::DWORD IDS_MAIL_SUBJECT = 2;
inline constexpr platform::DWORD IDS_MAIL_BODY = 3;

// The string `id` in cp932; nothing when the table has no such string.
std::optional<std::string> LoadStringA(platform::DWORD id);

}  // namespace logwatch

#pragma once
// Thread-local last error and the system's English message texts for the error codes the suite meets.

#include <optional>
#include <string>

#include "platform/types.h"

namespace platform {

DWORD last_error();
void set_last_error(DWORD code);

// The message text for `code` (ending in "\r\n"), or nothing when the system has none.
std::optional<std::string> format_message(DWORD code);

// Maps an errno value to the closest system error code.
DWORD error_from_errno(int err);

}  // namespace platform

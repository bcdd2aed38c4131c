#pragma once
// Small state files under the machine root that other processes read while we write them.

#include <filesystem>
#include <string_view>

#include "platform/types.h"

namespace platform {

// Replaces `target` whole: written aside, then renamed over, so a reader never sees half a file.
// Creates the parent folder when missing. A system error code.
DWORD replace_machine_file(const std::filesystem::path& target, std::string_view contents);

// Appends `line` to `target` in one write, so lines of concurrent writers never interleave.
// Creates the parent folder when missing. A system error code.
DWORD append_machine_line(const std::filesystem::path& target, std::string_view line);

}  // namespace platform

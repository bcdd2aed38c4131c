#pragma once
// The service database: one registry key per service under SYSTEM\CurrentControlSet\Services with
// the values an installer leaves there. Names are matched without regard to case.

#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace platform::services::database {

// kErrorInvalidName for an empty or over-long name, one with a path separator (names become file
// names under logs/) or a line break (names become registry keys and lines of run/scm-processes).
DWORD validate_name(std::string_view name);

// The case-folded form services are matched by.
std::string fold(std::string_view name);

// kErrorServiceExists when a service of that name exists.
DWORD create(const ServiceConfig& config);
// The stored configuration, its name spelled as stored; kErrorServiceDoesNotExist when missing.
DWORD read(std::string_view name, ServiceConfig& out);
// An empty description removes it.
DWORD set_description(std::string_view name, std::string_view description);
// Marked services carry DeleteFlag = 1 until they are removed.
DWORD mark_for_delete(std::string_view name);
DWORD remove(std::string_view name);
// Every service's name as stored; the store's error when it cannot be read (none yet is no error).
DWORD names(std::vector<std::string>& out);

}  // namespace platform::services::database

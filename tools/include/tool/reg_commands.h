#pragma once
// `appliance reg ...`: query, add, delete, import, export and deny-access of registry keys.

#include <filesystem>

#include "tool/command.h"

namespace tool {

void add_reg_commands(CLI::App& app, Runner& chosen);

// Parses the whole .reg file, then applies it; a malformed file is refused as "FILE:LINE: problem"
// and changes nothing. Returns an exit code.
int import_reg_file(const std::filesystem::path& file, Context& ctx);

}  // namespace tool

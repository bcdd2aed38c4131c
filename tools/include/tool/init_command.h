#pragma once
// `appliance init`: lays down a machine root with the folders, stores and standard keys of an
// installed system, plus a profile's registry content from testbed/profiles/<name>.reg.

#include <filesystem>

#include "tool/command.h"

namespace tool {

void add_init_command(CLI::App& app, Runner& chosen);

// Where the profiles live: the source tree's testbed/profiles, compiled in.
std::filesystem::path profiles_dir();

}  // namespace tool

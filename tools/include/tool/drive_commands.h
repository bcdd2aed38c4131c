#pragma once
// `appliance drive ...`: list, add, change and remove the machine's drive letters with their type
// and free-space figures.

#include "tool/command.h"

namespace tool {

void add_drive_commands(CLI::App& app, Runner& chosen);

}  // namespace tool

#pragma once
// `appliance disk ...`: list, add, change and remove the machine's simulated disks: their SMART
// attributes, location text, friendly name and eject state.

#include "tool/command.h"

namespace tool {

void add_disk_commands(CLI::App& app, Runner& chosen);

}  // namespace tool

#pragma once
// `appliance log ...`: query, write and clear the event logs.

#include "tool/command.h"

namespace tool {

void add_log_commands(CLI::App& app, Runner& chosen);

}  // namespace tool

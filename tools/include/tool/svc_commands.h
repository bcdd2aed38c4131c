#pragma once
// `appliance svc ...`: run the service manager daemon, and list, query, create, delete, start, stop
// and control services through it.

#include "tool/command.h"

namespace tool {

void add_svc_commands(CLI::App& app, Runner& chosen);

}  // namespace tool

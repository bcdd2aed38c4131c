#pragma once
// The `appliance` command: shapes and inspects a simulated machine (machine set-up, registry, event
// log). The program's main and the tests both go through run_tool.

#include <ostream>
#include <string>
#include <vector>

namespace tool {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name). Exit codes: 0 success, 1 the operation
// failed (message on `err`), 2 bad arguments (usage on `err`).
int run_tool(std::vector<std::string> args, std::ostream& out, std::ostream& err);

}  // namespace tool

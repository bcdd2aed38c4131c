#pragma once
// What every subcommand shares: the output streams and mode, the failure helpers, and the way a
// subcommand hands the tool the work it chose while arguments were parsed.

#include <CLI/CLI.hpp>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "tool/number_check.h"
#include "tool/tool.h"

namespace tool {

struct Context {
  std::ostream& out;
  std::ostream& err;
  bool json = false;

  // Prints "appliance: <message>" on err; returns kExitFailure.
  int fail(std::string_view message) const;
};

// The work of the subcommand the command line chose, run once the arguments are all valid.
using Runner = std::function<int(Context&)>;

// Declares a subcommand whose callback stores `run` (bound to its parsed options) into `chosen`.
// `check`, when given, runs first and throws CLI::ValidationError for arguments that are wrong together.
CLI::App* add_subcommand(CLI::App& parent, std::string name, std::string description, Runner& chosen, Runner run,
                         std::function<void()> check = {});

// The system's text for an error code, without its line end, with the code: "Access is denied. (error 5)".
std::string describe_error(platform::DWORD code);


}  // namespace tool

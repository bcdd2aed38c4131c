/*
 * Holds helpers shared by the tool's subcommands: reporting a failure through a Context,
 * registering a subcommand that records its Runner once parsed, and turning a system error code
 * into readable text.
 */
#include "tool/command.h"

#include "platform/errors.h"

namespace tool {

// Writes the prefixed message to the error stream and returns kExitFailure, so callers can end
// with `return ctx.fail(...)`.
int Context::fail(std::string_view message) const {
  err << "appliance: " << message << '\n';
  return kExitFailure;
}

CLI::App* add_subcommand(CLI::App& parent, std::string name, std::string description, Runner& chosen, Runner run,
                         std::function<void()> check) {
  CLI::App* sub = parent.add_subcommand(std::move(name), std::move(description));
  // The callback runs only when this subcommand is parsed. `check` runs first and may throw to
  // reject the command line; only after it passes is `run` stored into `chosen`, which must
  // outlive the parse.
  sub->callback([&chosen, run = std::move(run), check = std::move(check)] {
    if (check) check();
    chosen = run;
  });
  return sub;
}

std::string describe_error(platform::DWORD code) {
  // Trailing CR/LF are stripped and the code appended, e.g. text "Not found.\r\n" with code 2
  // gives "Not found. (error 2)".
  std::string text = platform::format_message(code).value_or("System error.");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text + " (error " + std::to_string(code) + ")";
}

}  // namespace tool

#include "tool/tool.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/app.h"
#include "tool/board_commands.h"
#include "tool/command.h"
#include "tool/disk_commands.h"
#include "tool/drive_commands.h"
#include "tool/init_command.h"
#include "tool/log_commands.h"
#include "tool/mail_commands.h"
#include "tool/reg_commands.h"
#include "tool/sim_commands.h"
#include "tool/svc_commands.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

// "appliance reg add: <what is wrong>", the chosen subcommand's usage line and where to find more.
std::string usage_message(const CLI::App* app, const CLI::Error& error) {
  std::string name = app->get_name();
  const CLI::App* deepest = app;
  while (!deepest->get_subcommands().empty()) {
    deepest = deepest->get_subcommands().front();
    name += " " + deepest->get_name();
  }
  std::string usage;
  if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(deepest->get_formatter())) {
    usage = formatter->make_usage(deepest, name);
  }
  std::string what = error.what();
  // CLI11 reports a word that names no subcommand only as a missing subcommand; name the word.
  if (deepest->get_require_subcommand_min() > 0 && deepest->get_subcommands().empty()) {
    if (const auto extra = app->remaining(true); !extra.empty()) {
      what = (extra.front().starts_with('-') ? "unknown option " : "unknown subcommand ") + extra.front();
    }
  }
  return name + ": " + what + "\n" + usage + "Run '" + name + " --help' for more information.\n";
}

// CLI11's help writes an option's type before its check ("TEXT:KEY"); the check alone says more.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string opts = CLI::Formatter::make_option_opts(option);
    const std::string type = option->get_type_name();
    if (const auto colon = type.find(':'); colon != std::string::npos) {
      if (const auto at = opts.find(type); at != std::string::npos) opts.replace(at, type.size(), type.substr(colon + 1));
    }
    return opts;
  }
};

fs::path chosen_root(const std::string& option) {
  if (!option.empty()) return fs::absolute(option);
  if (const char* env = std::getenv("APPLIANCE_ROOT"); env && *env) return fs::absolute(env);
  return platform::app::default_machine_root();
}

}  // namespace

int run_tool(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  CLI::App app("Shapes and inspects a simulated appliance machine.", "appliance");
  app.fallthrough();  // the global options are accepted after the subcommand too
  app.require_subcommand(1);
  app.failure_message(usage_message);
  app.formatter(std::make_shared<HelpFormatter>());  // subcommands take their parent's formatter
  app.footer(
      "Global options (--root, --json) may also follow the subcommand; --json applies to the queries.\n"
      "Exit codes: 0 done, 1 the operation failed, 2 bad arguments. Every subcommand takes --help.");

  std::string root;
  Context ctx{out, err};
  app.add_option("--root", root, "machine root (default: $APPLIANCE_ROOT, else the system's default root)")
      ->check(CLI::Validator(
          // An empty value (an unset shell variable, say) must not fall back to the system's machine.
          [](const std::string& text) { return std::string(text.empty() ? "the machine root must not be empty" : ""); },
          "DIR"));
  app.add_flag("--json", ctx.json, "print query results as one JSON document");

  Runner chosen;
  add_init_command(app, chosen);
  add_reg_commands(app, chosen);
  add_log_commands(app, chosen);
  add_svc_commands(app, chosen);
  add_disk_commands(app, chosen);
  add_drive_commands(app, chosen);
  add_sim_commands(app, chosen);
  add_board_commands(app, chosen);
  add_mail_commands(app, chosen);

  try {
    std::reverse(args.begin(), args.end());  // CLI11 takes the vector form last argument first
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e, out, err);
    return rc == static_cast<int>(CLI::ExitCodes::Success) ? 0 : kExitUsage;
  }

  const fs::path machine = chosen_root(root).lexically_normal();
  // Only init makes a machine root; nothing else writes into a folder that is not one.
  if (!app.got_subcommand("init")) {
    if (auto problem = platform::app::machine_root_problem(machine)) return ctx.fail(*problem);
  }
  platform::app::set_machine_root(machine);
  return chosen(ctx);
}

}  // namespace tool

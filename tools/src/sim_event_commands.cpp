/*
 * Adds "sim event set NAME", which opens a named event that another running process created and
 * sets it. A missing event is reported apart from other failures to open or set it.
 */
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/sync.h"
#include "tool/sim_commands.h"

namespace tool {
namespace {

// Plays an outside process that sets an event a service created.
int run_event_set(const std::string& name, Context& ctx) {
  const auto event = platform::Event::open_named(name);
  if (!event) {
    if (platform::last_error() == platform::kErrorFileNotFound) {
      // The file-not-found code on open is the one case read as "no such event on this machine";
      // every other open error is described through describe_error.
      return ctx.fail("no process holds an event named \"" + name + "\" on this machine");
    }
    return ctx.fail("cannot open the event \"" + name + "\": " + describe_error(platform::last_error()));
  }
  if (!event->set())
    return ctx.fail("cannot set the event \"" + name + "\": " + describe_error(platform::last_error()));
  return 0;
}

}  // namespace

void add_sim_event_commands(CLI::App& sim, Runner& chosen) {
  CLI::App* event = sim.add_subcommand("event", "the named events of live processes (run/objects/)");
  event->require_subcommand(1);
  // The name lives in a shared string so that it outlives this function: the parser writes the
  // positional argument into it, and the run callback, which captures the pointer, reads it later.
  auto name = std::make_shared<std::string>();
  CLI::App* sub = add_subcommand(*event, "set", "set a named event that a running process holds", chosen,
                                 [name](Context& ctx) { return run_event_set(*name, ctx); });
  sub->add_option("name", *name, "the event's name, e.g. NasCallEvent")->required();
}

}  // namespace tool

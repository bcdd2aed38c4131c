/*
 * Registers the "sim" command group, which needs exactly one subcommand, and attaches the sound,
 * event and update subcommands to it.
 */
#include "tool/sim_commands.h"

namespace tool {

void add_sim_commands(CLI::App& app, Runner& chosen) {
  CLI::App* sim = app.add_subcommand("sim", "the simulated devices outside the suite (hardware/)");
  sim->require_subcommand(1);
  add_sim_sound_commands(*sim, chosen);
  add_sim_event_commands(*sim, chosen);
  add_sim_update_commands(*sim, chosen);
}

}  // namespace tool

#pragma once
// `appliance sim ...`: the stand-ins of devices outside the suite that have no command of their own.

#include "tool/command.h"

namespace tool {

void add_sim_commands(CLI::App& app, Runner& chosen);

// The sound devices: `sim audio`, `sim beeper`, `sim sounds` and `sim make-wav`.
void add_sim_sound_commands(CLI::App& sim, Runner& chosen);

// Named events: `sim event set NAME`.
void add_sim_event_commands(CLI::App& sim, Runner& chosen);

// The update source: `sim update set` and `sim update show`.
void add_sim_update_commands(CLI::App& sim, Runner& chosen);

}  // namespace tool

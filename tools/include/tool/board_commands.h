#pragma once
// `appliance board ...`: show and shape the simulated board (LEDs, silence button, back-panel
// sensors, temperatures) and follow the LEDs as the LED service drives them.

#include "tool/command.h"

namespace tool {

void add_board_commands(CLI::App& app, Runner& chosen);

}  // namespace tool

#pragma once
// What the demo profile lays down beside its registry content: the product folder with the alarm
// sound files, the board library, a playback device and the beeper.

#include "tool/command.h"

namespace tool {

// Expects the machine's folders to exist. Fails when the board library cannot be found next to
// the tool (<program folder>/../lib/IOCT.DLL) or a file cannot be written.
int lay_down_demo_devices(Context& ctx);

}  // namespace tool

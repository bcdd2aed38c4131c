/*
 * Picks the beeper backend: a scoped replacement when one is installed, otherwise one machine
 * backend made once.
 */
#include "platform/beeper.h"

namespace platform::beeper {

BeeperAccess& access() {
  static const std::unique_ptr<BeeperAccess> machine = make_machine_access();
  BeeperAccess* replacement = ScopedBeeperAccess::current();
  return replacement ? *replacement : *machine;
}

}  // namespace platform::beeper

#pragma once
// The appliance's beeper device behind one interface. It takes 8-byte records - tone duration in
// milliseconds, then frequency in hertz, each 32 bits little-endian - and sounds each one; it is
// reached through devices::open_for_writing("\\.\BeepDev"). The machine backend keeps its state
// under <machine root>/hardware/beeper/ and logs every tone (platform/sound_log.h).

#include <memory>

#include "platform/devices.h"
#include "platform/replaceable.h"
#include "platform/types.h"

namespace platform::beeper {

inline constexpr DWORD kRecordSize = 8;
// A write of any other size is refused with kErrorInvalidParameter.
inline constexpr DWORD kBadRecordError = kErrorInvalidParameter;
// What a write answers while the device is set to fail.
inline constexpr DWORD kFailedWriteError = kErrorGenFailure;

class BeeperAccess {
 public:
  virtual ~BeeperAccess() = default;
  // Opens the device; kErrorFileNotFound when the machine has none.
  virtual DWORD open(std::unique_ptr<devices::Device>& out) = 0;
};

// The backend over the machine's simulated beeper: a write logs the tone, then lasts its duration
// in appliance time.
std::unique_ptr<BeeperAccess> make_machine_access();

// The backend in use: the machine's, unless a test installed another.
BeeperAccess& access();

// Installs a replacement backend for the life of the guard.
using ScopedBeeperAccess = ScopedReplacement<BeeperAccess>;

// ---- The simulated beeper: hardware/beeper/ exists while the machine has one; the file
// hardware/beeper/fail-writes makes every write fail. Opens and writes look at them each time. ----

struct BeeperState {
  bool present = false;
  bool fail_writes = false;
  bool operator==(const BeeperState&) const = default;
};

BeeperState load_state();
// An absent beeper cannot fail writes; a system error code.
DWORD save_state(const BeeperState& state);

}  // namespace platform::beeper

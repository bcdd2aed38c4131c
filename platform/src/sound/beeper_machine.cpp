// The machine backend of the beeper: hardware/beeper/ and its fail-writes flag, tones to the sound log.
#include <filesystem>
#include <system_error>

#include "files/machine_file.h"
#include "platform/app.h"
#include "platform/beeper.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/sound_log.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace platform::beeper {
namespace {

fs::path beeper_dir() { return app::machine_root() / "hardware" / "beeper"; }
fs::path fail_writes_flag() { return beeper_dir() / "fail-writes"; }

// Reads all the given bytes as one little-endian number.
DWORD little_endian(std::span<const BYTE> bytes) {
  return static_cast<DWORD>(byte_order::load_le(bytes.data(), bytes.size()));
}

class MachineBeeper final : public devices::Device {
 public:
  DWORD write(std::span<const BYTE> data, DWORD& written) override {
    written = 0;
    // The flag is read from disk on every write, so setting it also fails devices that are already
    // open.
    if (load_state().fail_writes) return kFailedWriteError;
    // Only a whole record is accepted. On every failure, written stays 0.
    if (data.size() != kRecordSize) return kBadRecordError;
    // A record holds the duration in its first four bytes and the frequency in the bytes after
    // them, both little-endian.
    const DWORD duration_ms = little_endian(data.first(4));
    const DWORD frequency = little_endian(data.subspan(4));
    // The log is for observers; a tone sounds whether or not it could be recorded.
    sound_log::append(sound_log::Source::kBeeper, duration_ms, frequency, {});
    // The tone blocks the writer for its duration. written is set only after that.
    time::sleep_ms(duration_ms);
    written = kRecordSize;
    return kErrorSuccess;
  }
};

class MachineAccess final : public BeeperAccess {
 public:
  DWORD open(std::unique_ptr<devices::Device>& out) override {
    // The beeper exists only while its directory does.
    if (!load_state().present) return kErrorFileNotFound;
    out = std::make_unique<MachineBeeper>();
    return kErrorSuccess;
  }
};

}  // namespace

std::unique_ptr<BeeperAccess> make_machine_access() { return std::make_unique<MachineAccess>(); }

BeeperState load_state() {
  std::error_code ec;
  BeeperState state;
  // A filesystem error reads as an absent beeper instead of a failure.
  state.present = fs::is_directory(beeper_dir(), ec);
  // A flag without the directory is ignored, which matches save_state refusing that combination.
  state.fail_writes = state.present && fs::exists(fail_writes_flag(), ec);
  return state;
}

DWORD save_state(const BeeperState& state) {
  if (state.fail_writes && !state.present) return kErrorInvalidParameter;
  std::error_code ec;
  if (!state.present) {
    // Removing the whole directory also removes any fail-writes flag inside it.
    fs::remove_all(beeper_dir(), ec);
    return ec ? error_from_errno(ec.value()) : kErrorSuccess;
  }
  fs::create_directories(beeper_dir(), ec);
  if (ec) return error_from_errno(ec.value());
  // The flag is an empty file. Only its existence is ever checked.
  if (state.fail_writes) return replace_machine_file(fail_writes_flag(), {});
  fs::remove(fail_writes_flag(), ec);
  return ec ? error_from_errno(ec.value()) : kErrorSuccess;
}

}  // namespace platform::beeper

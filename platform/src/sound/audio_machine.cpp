// The machine backend of sound output: the playback device from hardware/audio.txt, sound files
// from the mapped drives, everything played to the sound log.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "files/machine_file.h"
#include "platform/app.h"
#include "platform/audio.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sound_log.h"
#include "platform/time.h"
#include "sound/wav_header.h"

namespace fs = std::filesystem;

namespace platform::audio {
namespace {

fs::path playback_device_file() { return app::machine_root() / "hardware" / "audio.txt"; }

class MachineAccess final : public AudioAccess {
 public:
  std::optional<std::wstring> default_playback_device() override { return load_playback_device(); }

  bool play_file(std::wstring_view windows_path) override {
    // A file plays only when a playback device is set. An existing device file with an empty first
    // line still counts as a device.
    if (!load_playback_device()) return false;
    const auto mapped = files::map_path(windows_path);
    std::error_code ec;
    // The error_code overload stops is_regular_file from throwing. A path that maps to no host
    // file, or to something other than a regular file, fails.
    if (!mapped || !fs::is_regular_file(*mapped, ec)) return false;
    std::ifstream in(*mapped, std::ios::binary);
    // The stream is not checked after opening. A failed open reads nothing, so wav_duration_ms
    // returns nothing and the call fails.
    const auto duration_ms = wav_duration_ms(in);
    if (!duration_ms) return false;
    // The log is for observers; the file plays whether or not it could be recorded.
    sound_log::append(sound_log::Source::kSoundFile, *duration_ms, 0, windows_path);
    // Playback is simulated by blocking the caller for the file's length.
    time::sleep_ms(*duration_ms);
    return true;
  }

  bool beep(DWORD frequency, DWORD duration_ms) override {
    sound_log::append(sound_log::Source::kBeep, duration_ms, frequency, {});
    time::sleep_ms(duration_ms);
    return true;
  }
};

}  // namespace

std::unique_ptr<AudioAccess> make_machine_access() { return std::make_unique<MachineAccess>(); }

std::optional<std::wstring> load_playback_device() {
  std::ifstream in(playback_device_file(), std::ios::binary);
  // A missing file means no device.
  if (!in) return std::nullopt;
  std::string name;
  // Only the first line counts. A trailing CR from a CRLF ending is trimmed so that it does not
  // become part of the name.
  std::getline(in, name);
  if (!name.empty() && name.back() == '\r') name.pop_back();
  return codepage::utf8_to_wide(name);
}

DWORD save_playback_device(const std::optional<std::wstring>& name) {
  if (!name) {
    std::error_code ec;
    // Clearing the device removes the file. std::filesystem::remove reports no error when the file
    // is already absent.
    fs::remove(playback_device_file(), ec);
    return ec ? error_from_errno(ec.value()) : kErrorSuccess;
  }
  // The loader keeps only the first line, so a name containing a line break could not be read
  // back. Such names are refused.
  if (name->find_first_of(L"\r\n") != std::wstring::npos) return kErrorInvalidParameter;
  return replace_machine_file(playback_device_file(), codepage::wide_to_utf8(*name) + '\n');
}

}  // namespace platform::audio

/*
 * Sets up a demo machine in a fixed order: it writes two tone WAV files, copies the board library,
 * installs the cobbrel stub with its answers, and saves the playback device and beeper state. Each
 * Windows folder is first mapped under the machine root and created if needed. The first failing
 * step reports through the Context, and its exit code is returned at once. Steps already done stay
 * in place.
 */
#include "tool/demo_profile.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "cobbrel/cobbrel_stub.h"
#include "platform/audio.h"
#include "platform/beeper.h"
#include "platform/files.h"
#include "tool/wav_tone.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t ProductFolder[] = L"C:\\Windows\\SysWOW64\\Vorlane";
constexpr wchar_t kSystemFolder[] = L"C:\\Windows\\SysWOW64";
constexpr wchar_t kPlaybackDevice[] = L"Speakers (USB Audio Device)";

struct Tone {
  const char* file;
  unsigned frequency;
  unsigned ms;
};
// Each entry gives the file name plus the frequency and length in milliseconds handed to
// make_wav_tone.
constexpr Tone kAlarmSounds[] = {{"raiderr.wav", 1567, 700}, {"syserr.wav", 1975, 300}};

// Returns 0 and sets `out` on success; otherwise it returns ctx.fail's code and leaves `out`
// untouched. An existing folder is not an error.
int map_folder(const wchar_t* windows_path, fs::path& out, Context& ctx) {
  auto mapped = platform::files::map_path(windows_path);
  if (!mapped) return ctx.fail("cannot map drive C: under the machine root");
  std::error_code ec;
  fs::create_directories(*mapped, ec);
  if (ec) return ctx.fail("cannot create " + mapped->string() + ": " + ec.message());
  out = *mapped;
  return 0;
}

int write_sounds(Context& ctx) {
  fs::path folder;
  if (int rc = map_folder(ProductFolder, folder, ctx)) return rc;
  for (const Tone& tone : kAlarmSounds) {
    // trunc replaces a file left from an earlier run.
    std::ofstream out(folder / tone.file, std::ios::binary | std::ios::trunc);
    out << make_wav_tone(tone.frequency, tone.ms);
    // A stream that failed to open also fails here, so an open error is reported the same way as a
    // write error.
    if (!out.flush()) return ctx.fail("cannot write " + (folder / tone.file).string());
  }
  return 0;
}

// The testbed's board library is built beside the tool: <build>/bin/appliance, <build>/lib/IOCT.DLL.
int copy_board_library(Context& ctx) {
  std::error_code ec;
  // /proc/self/exe is the Linux link to the running executable, e.g. <build>/bin/appliance, so two
  // parent_path steps reach <build>.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return ctx.fail("cannot find the tool's own folder: " + ec.message());
  const fs::path library = exe.parent_path().parent_path() / "lib" / "IOCT.DLL";
  if (!fs::is_regular_file(library))
    return ctx.fail("the demo profile needs the board library, " + library.string() +
                    ", which is missing (build the ioct target)");
  fs::path folder;
  if (int rc = map_folder(kSystemFolder, folder, ctx)) return rc;
  // overwrite_existing lets the profile be laid down again over an earlier copy.
  fs::copy_file(library, folder / "IOCT.DLL", fs::copy_options::overwrite_existing, ec);
  if (ec) return ctx.fail("cannot copy " + library.string() + ": " + ec.message());
  return 0;
}

int add_sound_devices(Context& ctx) {
  // A nonzero return is a system error code, which describe_error turns into text.
  if (platform::DWORD rc = platform::audio::save_playback_device(std::wstring(kPlaybackDevice))) {
    return ctx.fail("cannot set the playback device: " + describe_error(rc));
  }
  if (platform::DWORD rc = platform::beeper::save_state({.present = true, .fail_writes = false})) {
    return ctx.fail("cannot add the beeper: " + describe_error(rc));
  }
  return 0;
}

// The older status dialog's device-control tool: the eSATA disk answers as connected, and its
// removal as done.
int place_device_control_tool(Context& ctx) {
  if (const std::string error = cobbrel_stub::install(); !error.empty()) return ctx.fail(error);
  if (!cobbrel_stub::set_answer(1, 2) || !cobbrel_stub::set_answer(3, 16))
    return ctx.fail("cannot write the device-control tool's answers");
  return 0;
}

}  // namespace

// Runs the steps in order and stops at the first nonzero code. The sound devices come last, and
// their result is returned directly.
int lay_down_demo_devices(Context& ctx) {
  if (int rc = write_sounds(ctx)) return rc;
  if (int rc = copy_board_library(ctx)) return rc;
  if (int rc = place_device_control_tool(ctx)) return rc;
  return add_sound_devices(ctx);
}

}  // namespace tool

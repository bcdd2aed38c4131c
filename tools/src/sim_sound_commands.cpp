/*
 * Adds the sim subcommands for the simulated sound hardware: choosing the playback device, setting
 * whether the beeper exists and whether its writes fail, listing the sound log, and writing a WAV
 * tone file. Each command that takes arguments keeps them in a struct behind a shared_ptr. The
 * option bindings fill that struct while parsing, an optional validation callback rejects a
 * missing either-or choice, and the run function then reads the struct. The listing prints aligned
 * text or one JSON object, depending on ctx.json.
 */
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/audio.h"
#include "platform/beeper.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/sound_log.h"
#include "tool/json_writer.h"
#include "tool/sim_commands.h"
#include "tool/wav_tone.h"

namespace tool {
namespace {

namespace fs = std::filesystem;
namespace cp = platform::codepage;
namespace sound_log = platform::sound_log;

// An unset device together with no_device means "no playback device". The validation callback and
// excludes() make sure exactly one of --device and --no-device was given.
struct AudioArgs {
  std::optional<std::string> device;
  bool no_device = false;
};

int run_audio(const AudioArgs& args, Context& ctx) {
  std::optional<std::wstring> name;
  // With --no-device, name stays nullopt and save_playback_device receives no name at all.
  // Otherwise the UTF-8 argument is converted to a wide string first.
  if (args.device) name = cp::utf8_to_wide(*args.device);
  const platform::DWORD rc = platform::audio::save_playback_device(name);
  // An invalid-parameter result is reported as a name that does not fit on one line. Any other
  // failure code is described as it stands.
  if (rc == platform::kErrorInvalidParameter) return ctx.fail("a device name is one line");
  if (rc != platform::kErrorSuccess) return ctx.fail("cannot set the playback device: " + describe_error(rc));
  return 0;
}

struct BeeperArgs {
  bool present = false;
  bool absent = false;
  bool fail_writes = false;
};

// Only present and fail_writes are saved; absent exists only so the user can state the choice
// explicitly, and a false present already means no beeper.
int run_beeper(const BeeperArgs& args, Context& ctx) {
  const platform::DWORD rc = platform::beeper::save_state({args.present, args.fail_writes});
  if (rc != platform::kErrorSuccess) return ctx.fail("cannot set the beeper: " + describe_error(rc));
  return 0;
}

// kBeep has no name of its own, so it shares "fallback" with any value the switch does not list.
const char* kind_name(sound_log::Source source) {
  switch (source) {
    case sound_log::Source::kSoundFile: return "file";
    case sound_log::Source::kBeeper: return "beeper";
    case sound_log::Source::kBeep: break;
  }
  return "fallback";
}

int run_sounds(Context& ctx) {
  const auto entries = sound_log::load();
  if (!ctx.json) {
    for (const auto& e : entries) {
      char line[96];
      // Each row has the time, the kind left-aligned in 8 columns and the duration right-aligned
      // in 6. For example, a 250 ms sound file gives "<time>  file         250 ms  " followed by
      // the path.
      std::snprintf(line, sizeof line, "%s  %-8s  %6u ms  ", e.time.c_str(), kind_name(e.source),
                    static_cast<unsigned>(e.duration_ms));
      ctx.out << line;
      // Sound-file entries show the file path converted from wide to UTF-8. Beeper and fallback
      // entries show their frequency instead.
      if (e.source == sound_log::Source::kSoundFile) {
        ctx.out << cp::wide_to_utf8(e.file) << '\n';
      } else {
        ctx.out << e.frequency << " Hz\n";
      }
    }
    return 0;
  }
  // JSON output is one object whose "sounds" array lists the entries in load order, each with
  // "path" or "frequency" chosen as in the text output. A trailing newline follows because the
  // writer does not add one.
  JsonWriter json(ctx.out);
  json.begin_object().key("sounds").begin_array();
  for (const auto& e : entries) {
    json.begin_object();
    json.key("time").string(e.time);
    json.key("kind").string(kind_name(e.source));
    json.key("duration_ms").number(e.duration_ms);
    if (e.source == sound_log::Source::kSoundFile) {
      json.key("path").string(cp::wide_to_utf8(e.file));
    } else {
      json.key("frequency").number(e.frequency);
    }
    json.end_object();
  }
  json.end_array().end_object();
  ctx.out << '\n';
  return 0;
}

struct WavArgs {
  std::string path;
  unsigned frequency = 0;
  unsigned ms = 0;
};

// "C:\..." lands on the machine's drive; any other path is a path of this system.
bool is_windows_path(const std::string& path) {
  // "C:\a.wav" and "d:/a.wav" match. "C:a.wav" fails on the third character, and "/tmp/a.wav"
  // fails on the second.
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

int run_make_wav(const WavArgs& args, Context& ctx) {
  fs::path target = args.path;
  std::error_code ec;
  // A drive-letter path is turned into a path on this system through map_path, and an unmapped
  // drive is reported by its first two characters, such as "C:".
  if (is_windows_path(args.path)) {
    auto mapped = platform::files::map_path(cp::utf8_to_wide(args.path));
    if (!mapped) return ctx.fail("drive " + args.path.substr(0, 2) + " is not mapped on this machine");
    target = *mapped;
    // Folders on the machine's drives are the machine's to make; this system's are not.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) return ctx.fail("cannot create " + target.parent_path().string() + ": " + ec.message());
  } else if (target.has_parent_path() && !fs::is_directory(target.parent_path(), ec)) {
    return ctx.fail("no folder " + target.parent_path().string());
  }
  // If the file cannot be opened, the stream is already in a failed state, so the flush check
  // below reports it as a write failure as well.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << make_wav_tone(args.frequency, args.ms);
  if (!out.flush()) return ctx.fail("cannot write " + target.string());
  return 0;
}

}  // namespace

void add_sim_sound_commands(CLI::App& sim, Runner& chosen) {
  // The struct is shared between the option bindings and the two lambdas, so it stays alive after
  // this function returns, until the command runs.
  auto audio = std::make_shared<AudioArgs>();
  CLI::App* sub = add_subcommand(
      sim, "audio", "set the default playback device (hardware/audio.txt)", chosen,
      [audio](Context& ctx) { return run_audio(*audio, ctx); },
      [audio] {
        if (!audio->device && !audio->no_device) throw CLI::ValidationError("give --device or --no-device");
      });
  auto* device = sub->add_option("--device", audio->device, "the device's friendly name");
  // excludes() rejects giving both flags; the validation callback above rejects giving neither.
  sub->add_flag("--no-device", audio->no_device, "no playback device at all")->excludes(device);

  auto beeper = std::make_shared<BeeperArgs>();
  sub = add_subcommand(
      sim, "beeper", "set the beeper device \\\\.\\BeepDev (hardware/beeper/)", chosen,
      [beeper](Context& ctx) { return run_beeper(*beeper, ctx); },
      [beeper] {
        if (!beeper->present && !beeper->absent) throw CLI::ValidationError("give --present or --absent");
      });
  auto* present = sub->add_flag("--present", beeper->present, "the machine has the beeper");
  auto* absent = sub->add_flag("--absent", beeper->absent, "the machine has no beeper")->excludes(present);
  // --fail-writes is accepted only together with --present and never with --absent, so a beeper
  // that is absent never has failing writes saved.
  sub->add_flag("--fail-writes", beeper->fail_writes, "every write to the beeper fails")->needs(present)->excludes(absent);

  add_subcommand(sim, "sounds", "list what was played: sound files, beeper records and fallback tones, oldest first",
                 chosen, run_sounds);

  auto wav = std::make_shared<WavArgs>();
  sub = add_subcommand(sim, "make-wav", "write a WAV file of a tone (PCM, mono, 16 bits, 48 kHz)", chosen,
                       [wav](Context& ctx) { return run_make_wav(*wav, ctx); });
  sub->add_option("path", wav->path, "the file: C:\\... on the machine's drives, else a path of this system")
      ->required();
  // Both tone values must be at least 1 and no more than the limits from the WAV tone header, so
  // make_wav_tone only ever receives values in those ranges.
  sub->add_option("--freq", wav->frequency, "frequency in hertz")
      ->required()
      ->check(CLI::Range(1u, kWavToneMaxFrequency));
  sub->add_option("--ms", wav->ms, "length in milliseconds")->required()->check(CLI::Range(1u, kWavToneMaxMs));
}

}  // namespace tool

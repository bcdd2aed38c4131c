/*
 * Implements the `drive` subcommands (list, add, set and remove) for drive letters. A letter
 * exists as a link under <machine root>/dosdevices, and its optional type and space settings live
 * in a simulated drive file. list asks platform::drives for the logical-drive mask and queries
 * each present letter. add and set share one option set, whose cross-checks run during parsing
 * before the runner is chosen. add creates the settings file and then the link; remove deletes the
 * link and then the file.
 */
#include "tool/drive_commands.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/app.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "tool/json_writer.h"
#include "tool/reg_value.h"

namespace tool {
namespace {

namespace drives = platform::drives;
namespace fs = std::filesystem;

// "E", "e", "E:" or "e:", in lower case.
std::optional<char> parse_letter(const std::string& text) {
  // One character, optionally followed by a colon: "e:" passes, while "e:\" and "ee" give nullopt.
  // drive_letter decides whether the character is a letter.
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return std::nullopt;
  return drives::drive_letter(text[0]);
}

const CLI::Validator kLetter(
    [](const std::string& text) {
      return std::string(parse_letter(text) ? "" : "\"" + text + "\" is not a drive letter A-Z");
    },
    "LETTER");

const CLI::Validator kTypeName(
    [](const std::string& text) {
      return std::string(drives::type_from_name(text)
                             ? ""
                             : "unknown type \"" + text +
                                   "\" (fixed, removable, remote, cdrom, ramdisk, unknown, no-root)");
    },
    "TYPE");

// Upper-cases the stored lower-case letter, e.g. 'e' gives "E:".
std::string shown(char letter) { return std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":"; }

// e.g. 'e' gives <machine root>/dosdevices/e:.
fs::path link_of(char letter) { return platform::app::machine_root() / "dosdevices" / (std::string(1, letter) + ":"); }

bool present(char letter) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present.
  return fs::exists(fs::symlink_status(link_of(letter), ec));
}

// What the machine answers for one present letter.
struct DriveView {
  char letter = 'c';
  platform::DWORD type = drives::kDriveFixed;
  std::string target;
  platform::DWORD space_rc = platform::kErrorSuccess;
  // Meaningful only when space_rc is kErrorSuccess.
  drives::DiskSpace space;
  // True only when the letter's drive file loads and holds space figures.
  bool fixed_figures = false;
};

DriveView view_of(char letter) {
  DriveView view;
  view.letter = letter;
  // The root path the queries take, e.g. L"e:\".
  const std::wstring root = std::wstring(1, static_cast<wchar_t>(letter)) + L":\\";
  drives::DriveAccess& access = drives::access();
  view.type = access.drive_type(root);
  view.space_rc = access.disk_free_space(root, view.space);
  std::error_code ec;
  // With an error code, read_symlink yields an empty path, so a letter whose link cannot be read
  // shows an empty target.
  view.target = fs::read_symlink(link_of(letter), ec).string();
  drives::SimulatedDrive file;
  std::string error;
  view.fixed_figures = drives::load_simulated_drive(letter, file, error) == platform::kErrorSuccess && file.space;
  return view;
}

std::vector<DriveView> present_drives() {
  std::vector<DriveView> views;
  const platform::DWORD mask = drives::access().logical_drives();
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    // Bit 0 stands for 'a'; e.g. mask 0x14 has bits 2 and 4 set and yields c and e.
    if (mask & (platform::DWORD{1} << (letter - 'a'))) views.push_back(view_of(letter));
  }
  return views;
}

int run_list(Context& ctx) {
  const auto views = present_drives();
  if (ctx.json) {
    JsonWriter json(ctx.out);
    json.begin_object().key("drives").begin_array();
    for (const auto& v : views) {
      json.begin_object();
      // The JSON letter has no colon, e.g. "E".
      json.key("letter").string(shown(v.letter).substr(0, 1));
      json.key("type").string(drives::type_name(v.type));
      json.key("target").string(v.target);
      // A drive has either the three space figures and fixed_figures, or space_error alone.
      if (v.space_rc == platform::kErrorSuccess) {
        json.key("free_to_caller").number(v.space.free_bytes_to_caller);
        json.key("total").number(v.space.total_bytes);
        json.key("total_free").number(v.space.total_free_bytes);
        json.key("fixed_figures").boolean(v.fixed_figures);
      } else {
        json.key("space_error").number(v.space_rc);
      }
      json.end_object();
    }
    json.end_array().end_object();
    ctx.out << '\n';
    return 0;
  }
  for (const auto& v : views) {
    ctx.out << shown(v.letter) << "  " << drives::type_name(v.type) << "  -> " << v.target << "  ";
    if (v.space_rc == platform::kErrorSuccess) {
      ctx.out << "total " << v.space.total_bytes << ", free " << v.space.total_free_bytes << ", free to caller "
              << v.space.free_bytes_to_caller << (v.fixed_figures ? " (fixed figures)" : "") << '\n';
    } else {
      ctx.out << "space query fails: " << describe_error(v.space_rc) << '\n';
    }
  }
  return 0;
}

// The type and space options that `add` and `set` share; each changes only what is given.
struct DriveOptions {
  std::string letter;
  std::optional<std::string> type;
  std::optional<std::string> total, free, free_to_caller, space_fails;
  // --real-space drops any stored figures or failure code.
  bool real_space = false;
};

void add_drive_options(CLI::App& sub, DriveOptions& opts) {
  sub.add_option("letter", opts.letter, "drive letter, A to Z")->required()->check(kLetter);
  sub.add_option("--type", opts.type, "fixed, removable, remote, cdrom, ramdisk, unknown or no-root")->check(kTypeName);
  // --total and --free each need the other, and --free-to-caller needs --free, so figures come
  // either as a full set or not at all.
  auto* total =
      sub.add_option("--total", opts.total, "fixed figures: the drive's size in bytes")->check(integer_check(64));
  auto* free =
      sub.add_option("--free", opts.free, "fixed figures: its free bytes")->check(integer_check(64))->needs(total);
  total->needs(free);
  auto* to_caller =
      sub.add_option("--free-to-caller", opts.free_to_caller, "free bytes the caller may use (default: --free)")
          ->check(integer_check(64))
          ->needs(free);
  // A failure code and fixed figures exclude each other, and --real-space excludes all four
  // options. At most one space setting is therefore given.
  auto* fails = sub.add_option("--space-fails", opts.space_fails, "every space query fails with this system error code")
                    ->check(integer_check(32))
                    ->excludes(total)
                    ->excludes(free)
                    ->excludes(to_caller);
  sub.add_flag("--real-space", opts.real_space, "the file system's own figures again")
      ->excludes(total)
      ->excludes(free)
      ->excludes(to_caller)
      ->excludes(fails);
}

// The figures a command line gives, checked together.
std::optional<drives::DiskSpace> given_space(const DriveOptions& opts) {
  // --total needs --free, so opts.free is set whenever opts.total is.
  if (!opts.total) return std::nullopt;
  drives::DiskSpace space;
  space.total_bytes = *parse_integer(*opts.total, 64);
  space.total_free_bytes = *parse_integer(*opts.free, 64);
  // e.g. --total 100 --free 40 without --free-to-caller gives 40 free to the caller.
  space.free_bytes_to_caller = opts.free_to_caller ? *parse_integer(*opts.free_to_caller, 64) : space.total_free_bytes;
  return space;
}

// Called from the subcommand's callback during parsing. A throw turns into a CLI11 validation
// error, and the runner is then never chosen.
void check_drive_options(const DriveOptions& opts) {
  const auto space = given_space(opts);
  // e.g. --total 100 --free 120 is rejected.
  if (space && space->total_free_bytes > space->total_bytes)
    throw CLI::ValidationError("--free", "more free than total bytes");
  if (space && space->free_bytes_to_caller > space->total_free_bytes) {
    throw CLI::ValidationError("--free-to-caller", "more than the free bytes");
  }
  // A code of 0 would mean the query succeeds, so it cannot stand for a failure.
  if (opts.space_fails && *parse_integer(*opts.space_fails, 32) == 0) {
    throw CLI::ValidationError("--space-fails", "error code 0 is success");
  }
}

// `drive` is taken by value and changed before saving. Thanks to the option excludes, at most one
// of the three space branches below applies. Fixed figures clear any failure code, a failure code
// clears the figures, and --real-space clears both.
int apply_and_save(const DriveOptions& opts, drives::SimulatedDrive drive, Context& ctx) {
  if (opts.type) drive.type = *drives::type_from_name(*opts.type);
  if (const auto space = given_space(opts)) {
    drive.space = space;
    drive.space_error = platform::kErrorSuccess;
  }
  if (opts.space_fails) {
    drive.space.reset();
    drive.space_error = static_cast<platform::DWORD>(*parse_integer(*opts.space_fails, 32));
  }
  if (opts.real_space) {
    drive.space.reset();
    drive.space_error = platform::kErrorSuccess;
  }
  const platform::DWORD rc = drives::save_simulated_drive(drive);
  if (rc == platform::kErrorSuccess) return 0;
  return ctx.fail("cannot write drive " + shown(drive.letter) + ": " + describe_error(rc));
}

struct AddArgs {
  DriveOptions opts;
  std::string target;
};

int run_add(const AddArgs& args, Context& ctx) {
  // kLetter already accepted this text during parsing, so parse_letter gives a letter.
  const char letter = *parse_letter(args.opts.letter);
  if (present(letter)) return ctx.fail("drive " + shown(letter) + " exists already");
  // The default folder is <machine root>/drive_<letter>, e.g. drive_e, and is created here. A
  // folder passed with --target must already exist.
  fs::path target =
      args.target.empty() ? platform::app::machine_root() / ("drive_" + std::string(1, letter)) : fs::path(args.target);
  std::error_code ec;
  if (args.target.empty()) fs::create_directories(target, ec);
  // is_directory with an error code returns false for a missing path.
  if (!fs::is_directory(target, ec)) return ctx.fail("the target " + target.string() + " is not a folder");
  drives::SimulatedDrive drive;
  drive.letter = letter;
  // The settings file is saved first; the letter's link is made only after that succeeds.
  if (int rc = apply_and_save(args.opts, drive, ctx)) return rc;
  if (!platform::files::map_drive(letter, target))
    return ctx.fail("cannot map drive " + shown(letter) + " to " + target.string());
  return 0;
}

int run_set(const DriveOptions& opts, Context& ctx) {
  const char letter = *parse_letter(opts.letter);
  if (!present(letter)) return ctx.fail("no drive " + shown(letter));
  drives::SimulatedDrive drive;
  std::string error;
  const platform::DWORD rc = drives::load_simulated_drive(letter, drive, error);
  // A present letter may have no drive file yet; set then starts from default settings for that
  // letter.
  if (rc == platform::kErrorFileNotFound) {
    drive = drives::SimulatedDrive();
    drive.letter = letter;
  } else if (rc != platform::kErrorSuccess) {
    return ctx.fail(error);
  }
  return apply_and_save(opts, drive, ctx);
}

int run_remove(const std::string& text, Context& ctx) {
  const char letter = *parse_letter(text);
  if (!present(letter)) return ctx.fail("no drive " + shown(letter));
  std::error_code ec;
  // The letter goes; the folder behind it and its files stay.
  if (!fs::remove(link_of(letter), ec) || ec)
    return ctx.fail("cannot remove drive " + shown(letter) + ": " + ec.message());
  // A letter may exist without a drive file, so file-not-found here is not an error.
  const platform::DWORD rc = drives::remove_simulated_drive(letter);
  if (rc != platform::kErrorSuccess && rc != platform::kErrorFileNotFound) {
    return ctx.fail("cannot remove the file of drive " + shown(letter) + ": " + describe_error(rc));
  }
  return 0;
}

}  // namespace

void add_drive_commands(CLI::App& app, Runner& chosen) {
  CLI::App* drive_app = app.add_subcommand("drive", "the drive letters (dosdevices/, hardware/drives/)");
  drive_app->require_subcommand(1);

  add_subcommand(*drive_app, "list", "print every drive letter with its type and space", chosen, run_list);

  auto add = std::make_shared<AddArgs>();
  CLI::App* sub = add_subcommand(
      *drive_app, "add", "add a drive letter (a fixed drive with its file system's figures unless told otherwise)",
      chosen, [add](Context& ctx) { return run_add(*add, ctx); }, [add] { check_drive_options(add->opts); });
  add_drive_options(*sub, add->opts);
  sub->add_option("--target", add->target, "an existing folder the letter leads to (default: <root>/drive_<letter>)");

  auto set = std::make_shared<DriveOptions>();
  sub = add_subcommand(
      *drive_app, "set", "change a drive's type or space figures", chosen,
      [set](Context& ctx) { return run_set(*set, ctx); }, [set] { check_drive_options(*set); });
  add_drive_options(*sub, *set);

  auto remove = std::make_shared<std::string>();
  sub = add_subcommand(*drive_app, "remove", "remove a drive letter (the folder behind it stays)", chosen,
                       [remove](Context& ctx) { return run_remove(*remove, ctx); });
  // The letter text is stored as given and parsed again by run_remove.
  sub->add_option("letter", *remove, "drive letter")->required()->check(kLetter);
}

}  // namespace tool

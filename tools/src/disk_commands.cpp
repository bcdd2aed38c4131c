/*
 * Implements the `disk` subcommands (list, add, set, set-attr and remove) over the simulated disk
 * files kept by platform::disks. Each subcommand's options are parsed into a shared argument
 * struct, which its runner reads after parsing. Runners that change a disk load the whole record,
 * change only the given fields and save it back. Failures are reported through Context::fail, and
 * list prints either plain text or JSON.
 */
#include "tool/disk_commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/codepage.h"
#include "platform/disks.h"
#include "tool/json_writer.h"

namespace tool {
namespace {

namespace disks = platform::disks;
namespace cp = platform::codepage;

// Upper-case hex with a 0x prefix, e.g. 255 gives "0xFF". 24 bytes hold "0x", the 16 digits of a
// 64-bit value and the terminator.
std::string hex(std::uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
  return buf;
}

std::string drive_name(int drive) { return "drive " + std::to_string(drive); }

// Each text of a disk is the rest of one line of its file.
const CLI::Validator kOneLine(
    [](const std::string& text) {
      // A CLI11 validator accepts when it returns an empty string; any other text is the error
      // shown. For example, "Bay 1\nBay 2" is rejected.
      return std::string(text.find_first_of("\r\n") == std::string::npos ? "" : "the text must be one line");
    },
    "TEXT");

// A text in quotes, so blanks at either end show.
std::string shown(const std::optional<std::wstring>& text) {
  // A text that is absent prints as (none), which keeps it apart from an empty text shown in
  // quotes.
  return text ? json_quote(cp::wide_to_utf8(*text)) : std::string("(none)");
}

// The disk of `drive`, or nothing after reporting why (no such disk, or a file that does not parse).
std::optional<disks::SimulatedDisk> load_disk(int drive, Context& ctx) {
  disks::SimulatedDisk disk;
  std::string error;
  // File-not-found gets its own message naming the drive; any other failure reports the loader's
  // error text. After nullopt, callers return kExitFailure themselves.
  const platform::DWORD rc = disks::load_simulated_disk(static_cast<unsigned>(drive), disk, error);
  if (rc == platform::kErrorSuccess) return disk;
  ctx.fail(rc == platform::kErrorFileNotFound ? "no simulated disk with " + drive_name(drive) : error);
  return std::nullopt;
}

int save_disk(const disks::SimulatedDisk& disk, Context& ctx) {
  const platform::DWORD rc = disks::save_simulated_disk(disk);
  if (rc == platform::kErrorSuccess) return 0;
  return ctx.fail("cannot write " + drive_name(static_cast<int>(disk.drive)) + ": " + describe_error(rc));
}

void write_disk_json(JsonWriter& json, const disks::SimulatedDisk& disk) {
  json.begin_object();
  json.key("drive").number(disk.drive);
  json.key("port").number(disk.scsi_port);
  json.key("lun").number(disk.scsi_logical_unit);
  json.key("target").number(disk.scsi_target_id);
  // The device id is derived from the drive number, not stored in the disk.
  json.key("device_id").string(cp::wide_to_utf8(disks::device_id_for(disk.drive)));
  json.key("model").string(cp::wide_to_utf8(disk.model));
  json.key("smart_fails").boolean(disk.smart_fails);
  // A text that cannot be read has no key at all.
  if (disk.location) json.key("location").string(cp::wide_to_utf8(*disk.location));
  if (disk.friendly_name) json.key("friendly_name").string(cp::wide_to_utf8(*disk.friendly_name));
  json.key("held_for_eject").boolean(disk.held_for_eject);
  json.key("eject_vetoed").boolean(disk.eject_vetoed);
  json.key("attributes").begin_array();
  for (const auto& a : disk.attributes) {
    json.begin_object();
    // Each byte field is widened to unsigned so it is written as a number; raw is already a wide
    // integer.
    json.key("id").number(unsigned{a.id});
    json.key("flags").number(unsigned{a.flags});
    json.key("current").number(unsigned{a.current});
    json.key("worst").number(unsigned{a.worst});
    json.key("raw").number(a.raw);
    json.key("threshold").number(unsigned{a.threshold});
    json.end_object();
  }
  json.end_array().end_object();
}

// Prints one summary line per disk and a location/name line only when either text exists. It then
// prints one line per SMART attribute.
void print_disk(std::ostream& out, const disks::SimulatedDisk& disk) {
  out << drive_name(static_cast<int>(disk.drive)) << "  port " << disk.scsi_port << "  lun " << disk.scsi_logical_unit
      << "  target " << disk.scsi_target_id << "  " << cp::wide_to_utf8(disks::device_id_for(disk.drive)) << "  "
      << cp::wide_to_utf8(disk.model) << (disk.smart_fails ? "  [SMART fails]" : "")
      << (disk.held_for_eject ? "  [held for eject]" : "") << (disk.eject_vetoed ? "  [eject vetoed]" : "") << '\n';
  if (disk.location || disk.friendly_name) {
    out << "  location " << shown(disk.location) << "  name " << shown(disk.friendly_name) << '\n';
  }
  for (const auto& a : disk.attributes) {
    out << "  attr " << unsigned{a.id} << ": current " << unsigned{a.current} << ", worst " << unsigned{a.worst}
        << ", raw " << hex(a.raw) << ", threshold " << unsigned{a.threshold} << ", flags " << hex(a.flags) << '\n';
  }
}

int run_list(Context& ctx) {
  std::vector<std::string> unreadable;
  // Every unreadable file is reported before failing, so either all are named or the disks are
  // printed, never a partial list.
  const auto all = disks::load_simulated_disks(&unreadable);
  // A disk file that does not parse is named, not skipped over in silence.
  for (const auto& error : unreadable) ctx.fail("cannot read " + error);
  if (!unreadable.empty()) return kExitFailure;
  if (!ctx.json) {
    for (const auto& disk : all) print_disk(ctx.out, disk);
    return 0;
  }
  JsonWriter json(ctx.out);
  // JSON output has the shape {"disks":[...]} followed by a newline.
  json.begin_object().key("disks").begin_array();
  for (const auto& disk : all) write_disk_json(json, disk);
  json.end_array().end_object();
  ctx.out << '\n';
  return 0;
}

struct AddArgs {
  int drive = 0;
  int port = 0;
  int lun = 0;
  int target = 0;
  std::string model;
  bool smart_fails = false;
  std::optional<std::string> location, name;
  bool held_for_eject = false;
  bool eject_vetoed = false;
};

int run_add(const AddArgs& args, Context& ctx) {
  disks::SimulatedDisk disk;
  std::string error;
  // Any result other than file-not-found counts as an existing disk, including a file that fails
  // to parse, so add never overwrites a file.
  if (disks::load_simulated_disk(static_cast<unsigned>(args.drive), disk, error) != platform::kErrorFileNotFound) {
    return ctx.fail(drive_name(args.drive) + " exists already");
  }
  // Discards whatever the failed load may have filled in before setting the new disk.
  disk = disks::SimulatedDisk();
  disk.drive = static_cast<unsigned>(args.drive);
  disk.scsi_port = args.port;
  disk.scsi_logical_unit = args.lun;
  disk.scsi_target_id = args.target;
  disk.model = cp::utf8_to_wide(args.model);
  disk.smart_fails = args.smart_fails;
  // Without --location the field stays empty, which the help text describes as a location that
  // cannot be read.
  if (args.location) disk.location = cp::utf8_to_wide(*args.location);
  if (args.name) disk.friendly_name = cp::utf8_to_wide(*args.name);
  disk.held_for_eject = args.held_for_eject;
  disk.eject_vetoed = args.eject_vetoed;
  return save_disk(disk, ctx);
}

struct AttrArgs {
  int drive = 0;
  std::string id;
  std::optional<std::string> current, worst, raw, threshold;
};

int run_set_attr(const AttrArgs& args, Context& ctx) {
  auto disk = load_disk(args.drive, ctx);
  if (!disk) return kExitFailure;
  // The id's integer_check(8) runs at parse time, before this runner, and the dereference depends
  // on it having accepted the text. A value of at most 255 fits the byte unchanged.
  const auto id = static_cast<platform::BYTE>(*parse_unsigned(args.id, 8));
  // The disk's attribute with this id, matched on the id member.
  auto found = std::ranges::find(disk->attributes, id, &disks::SmartAttribute::id);
  if (found == disk->attributes.end()) {
    // A new attribute may not push the list past kMaxSmartAttributes; changing an existing one is
    // always allowed.
    if (disk->attributes.size() == disks::kMaxSmartAttributes) {
      return ctx.fail(drive_name(args.drive) + " has 30 attributes already");
    }
    // insert returns an iterator to the appended entry, so the options below apply to it just as
    // to a found one. The entry starts from fixed values, so an unset option keeps them.
    found = disk->attributes.insert(disk->attributes.end(), {id, 0, 100, 100, 0, 0});
  }
  // Writes the field only when its option was given; otherwise the stored value stays.
  auto byte = [](const std::optional<std::string>& text, platform::BYTE& field) {
    if (text) field = static_cast<platform::BYTE>(*parse_unsigned(*text, 8));
  };
  byte(args.current, found->current);
  byte(args.worst, found->worst);
  byte(args.threshold, found->threshold);
  // The raw value is parsed as up to 56 bits.
  if (args.raw) found->raw = *parse_unsigned(*args.raw, 56);
  return save_disk(*disk, ctx);
}

// `disk set`: each property changes only when its option is given.
struct SetArgs {
  int drive = 0;
  std::optional<std::string> location, name;
  // Each pair holds opposite flags that exclude each other on the command line, so at most one of
  // a pair is set.
  bool no_location = false, no_name = false;
  bool held = false, not_held = false;
  bool vetoed = false, allowed = false;
};

int run_set(const SetArgs& args, Context& ctx) {
  auto disk = load_disk(args.drive, ctx);
  if (!disk) return kExitFailure;
  // A given text replaces the field, and `none` empties it; both cannot be set together, because
  // the flags exclude each other.
  auto text = [](const std::optional<std::string>& given, bool none, std::optional<std::wstring>& field) {
    if (given) field = cp::utf8_to_wide(*given);
    if (none) field.reset();
  };
  text(args.location, args.no_location, disk->location);
  text(args.name, args.no_name, disk->friendly_name);
  // --held-for-eject sets true and --not-held sets false (held is false then). With neither flag,
  // the stored value is kept; eject_vetoed follows the same rule.
  if (args.held || args.not_held) disk->held_for_eject = args.held;
  if (args.vetoed || args.allowed) disk->eject_vetoed = args.vetoed;
  return save_disk(*disk, ctx);
}

int run_remove(int drive, Context& ctx) {
  // File-not-found gets a plain message; any other nonzero code is shown with its system text.
  const platform::DWORD rc = disks::remove_simulated_disk(static_cast<unsigned>(drive));
  if (rc == platform::kErrorFileNotFound) return ctx.fail("no simulated disk with " + drive_name(drive));
  if (rc != platform::kErrorSuccess) return ctx.fail("cannot remove " + drive_name(drive) + ": " + describe_error(rc));
  return 0;
}

}  // namespace

void add_disk_commands(CLI::App& app, Runner& chosen) {
  CLI::App* disk_app = app.add_subcommand("disk", "the simulated disks (hardware/disks/)");
  // A bare `disk` with no subcommand is a parse error.
  disk_app->require_subcommand(1);

  add_subcommand(*disk_app, "list", "print every disk with its SMART attributes", chosen, run_list);

  // The argument struct is shared by the options, which CLI11 fills during parsing, and the runner
  // lambda, which reads it later. It therefore outlives this function.
  auto add = std::make_shared<AddArgs>();
  CLI::App* sub = add_subcommand(*disk_app, "add", "add a disk (without SMART attributes)", chosen,
                                 [add](Context& ctx) { return run_add(*add, ctx); });
  sub->add_option("--drive", add->drive, "drive number N: \\\\.\\PHYSICALDRIVEN")->required()->check(kNonNegativeInt);
  sub->add_option("--port", add->port, "SCSI port")->required()->check(kNonNegativeInt);
  sub->add_option("--lun", add->lun, "SCSI logical unit")->required()->check(kNonNegativeInt);
  sub->add_option("--target", add->target, "SCSI target id")->required()->check(kNonNegativeInt);
  sub->add_option("--model", add->model, "model text")->required()->check(kOneLine);
  sub->add_flag("--smart-fails", add->smart_fails, "the disk opens, but every SMART command fails");
  sub->add_option("--location", add->location, "location text of the disk's bus (default: none can be read)")
      ->check(kOneLine);
  sub->add_option("--name", add->name, "friendly name (default: none can be read)")->check(kOneLine);
  sub->add_flag("--held-for-eject", add->held_for_eject, "the disk is prepared for removal (problem 47)");
  sub->add_flag("--eject-vetoed", add->eject_vetoed, "every eject request is refused");

  auto set = std::make_shared<SetArgs>();
  sub = add_subcommand(*disk_app, "set", "change a disk's location, friendly name or eject state", chosen,
                       [set](Context& ctx) { return run_set(*set, ctx); });
  sub->add_option("drive", set->drive, "drive number")->required()->check(kNonNegativeInt);
  auto* location = sub->add_option("--location", set->location, "location text")->check(kOneLine);
  // excludes makes giving both --location and --no-location a parse error.
  sub->add_flag("--no-location", set->no_location, "the location cannot be read")->excludes(location);
  auto* name = sub->add_option("--name", set->name, "friendly name")->check(kOneLine);
  sub->add_flag("--no-name", set->no_name, "the friendly name cannot be read")->excludes(name);
  auto* held = sub->add_flag("--held-for-eject", set->held, "prepared for removal, as after a granted eject");
  sub->add_flag("--not-held", set->not_held, "attached and in use again")->excludes(held);
  auto* vetoed = sub->add_flag("--eject-vetoed", set->vetoed, "eject requests are refused");
  sub->add_flag("--eject-allowed", set->allowed, "eject requests are granted")->excludes(vetoed);

  auto attr = std::make_shared<AttrArgs>();
  sub = add_subcommand(*disk_app, "set-attr",
                       "set a SMART attribute; a new one is appended with current and worst 100, raw 0 and "
                       "threshold 0 before the options apply",
                       chosen, [attr](Context& ctx) { return run_set_attr(*attr, ctx); });
  sub->add_option("drive", attr->drive, "drive number")->required()->check(kNonNegativeInt);
  sub->add_option("id", attr->id, "attribute id (0-255)")->required()->check(integer_check(8));
  sub->add_option("--current", attr->current, "normalised value (0-255)")->check(integer_check(8));
  sub->add_option("--worst", attr->worst, "worst value (0-255)")->check(integer_check(8));
  sub->add_option("--raw", attr->raw, "raw value, up to 56 bits")->check(integer_check(56));
  sub->add_option("--threshold", attr->threshold, "threshold (0-255)")->check(integer_check(8));

  // The drive number alone needs no struct, but it is still kept in a shared_ptr so the runner
  // lambda can read it after parsing.
  auto remove = std::make_shared<int>(0);
  sub = add_subcommand(*disk_app, "remove", "remove a disk", chosen,
                       [remove](Context& ctx) { return run_remove(*remove, ctx); });
  sub->add_option("drive", *remove, "drive number")->required()->check(kNonNegativeInt);
}

}  // namespace tool

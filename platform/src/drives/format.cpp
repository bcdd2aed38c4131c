// The simulated drives' text format (documented in docs/architecture.md). The tool writes it, the
// machine backend reads it.
#include <array>
#include <cctype>
#include <sstream>
#include <system_error>

#include "files/machine_file.h"
#include "files/state_text.h"
#include "platform/app.h"
#include "platform/drives.h"
#include "platform/errors.h"

namespace fs = std::filesystem;

namespace platform::drives {
namespace {

using state_text::parse_number;

// Indexed by the DWORD drive type, so this order is the numeric mapping that both type_name and
// type_from_name rely on.
constexpr std::array<std::string_view, 7> kTypeNames = {"unknown", "no-root", "removable", "fixed",
                                                        "remote",  "cdrom",   "ramdisk"};

fs::path drive_file(char letter) { return simulated_drives_dir() / (std::string(1, letter) + ".txt"); }

// A real volume never reports more free than total bytes, nor more for the caller than in all.
bool consistent(const DiskSpace& space) {
  return space.free_bytes_to_caller <= space.total_free_bytes && space.total_free_bytes <= space.total_bytes;
}

}  // namespace

fs::path simulated_drives_dir() { return app::machine_root() / "hardware" / "drives"; }

// The cast to unsigned char keeps tolower defined for negative chars. 'C' gives 'c', and anything
// outside a to z gives nullopt.
std::optional<char> drive_letter(char c) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower < 'a' || lower > 'z') return std::nullopt;
  return lower;
}

// Types past the table print as "unknown", which parses back as type 0, so save_simulated_drive
// refuses them.
std::string_view type_name(DWORD type) { return type < kTypeNames.size() ? kTypeNames[type] : "unknown"; }

std::optional<DWORD> type_from_name(std::string_view name) {
  for (DWORD type = 0; type < kTypeNames.size(); ++type) {
    if (kTypeNames[type] == name) return type;
  }
  return std::nullopt;
}

// Writes space as free-to-caller, total, total-free, the order the parser passes to DiskSpace.
// space-fails is written only when set, since the parser refuses 0.
std::string format_simulated_drive(const SimulatedDrive& drive) {
  std::ostringstream out;
  out << "# simulated drive; space: free-to-caller total total-free, in bytes\n"
      << "letter " << drive.letter << "\n"
      << "type " << type_name(drive.type) << "\n";
  if (drive.space) {
    out << "space " << drive.space->free_bytes_to_caller << " " << drive.space->total_bytes << " "
        << drive.space->total_free_bytes << "\n";
  }
  if (drive.space_error != kErrorSuccess) out << "space-fails " << drive.space_error << "\n";
  return out.str();
}

std::optional<SimulatedDrive> parse_simulated_drive(std::string_view text, std::string& error) {
  SimulatedDrive drive;
  bool has_letter = false;
  // Each key line sets one field, and a repeated key overwrites the earlier value. Returning a
  // string rejects that line, and nullopt accepts it.
  const auto line = [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
    if (key == "letter") {
      const auto letter = value.size() == 1 ? drive_letter(value[0]) : std::nullopt;
      if (!letter) return "bad letter '" + std::string(value) + "'";
      drive.letter = *letter;
      has_letter = true;
    } else if (key == "type") {
      const auto type = type_from_name(value);
      if (!type) return "unknown type '" + std::string(value) + "'";
      drive.type = *type;
    } else if (key == "space") {
      const auto words = state_text::split_words(value);
      std::array<std::optional<std::uint64_t>, 3> n;
      // The loop runs only when there are exactly three words; otherwise every n stays empty and
      // the line fails. Example: "10 100 50" gives free-to-caller 10, total 100 and total-free 50,
      // which holds since 10 <= 50 <= 100, while "60 100 50" fails the check.
      for (std::size_t i = 0; i < n.size() && words.size() == n.size(); ++i) n[i] = parse_number(words[i], UINT64_MAX);
      if (!n[0] || !n[1] || !n[2]) return "bad space '" + std::string(value) + "'";
      drive.space = DiskSpace{*n[0], *n[1], *n[2]};
      if (!consistent(*drive.space)) return std::string("space: free-to-caller <= total-free <= total must hold");
    } else if (key == "space-fails") {
      const auto code = parse_number(value, UINT32_MAX);
      // Zero is refused because it means success and would not be written back.
      if (!code || *code == 0) return "bad error code '" + std::string(value) + "'";
      drive.space_error = static_cast<DWORD>(*code);
    } else {
      return "unknown key '" + std::string(key) + "'";
    }
    return std::nullopt;
  };
  if (!state_text::for_each_line(text, line, error)) return std::nullopt;
  if (!has_letter) {
    error = "letter is required";
    return std::nullopt;
  }
  return drive;
}

// A missing file gives kErrorFileNotFound. A parse error, or a file naming another letter, gives
// kErrorInvalidParameter with the file path prefixed: c.txt holding "letter d" yields
// "<path>/c.txt: names drive d".
DWORD load_simulated_drive(char letter, SimulatedDrive& out, std::string& error) {
  const auto lower = drive_letter(letter);
  if (!lower) return kErrorInvalidParameter;
  const auto text = state_text::read_file(drive_file(*lower));
  if (!text) return kErrorFileNotFound;
  auto drive = parse_simulated_drive(*text, error);
  if (drive && drive->letter != *lower) error = std::string("names drive ") + drive->letter;
  if (!drive || drive->letter != *lower) {
    error = drive_file(*lower).string() + ": " + error;
    return kErrorInvalidParameter;
  }
  out = *drive;
  return kErrorSuccess;
}

DWORD save_simulated_drive(const SimulatedDrive& drive) {
  // Accepts only what parse_simulated_drive would read back: a lower-case letter ('C' fails
  // because drive_letter gives 'c'), a type in the table and consistent space.
  if (!drive_letter(drive.letter) || drive.letter != *drive_letter(drive.letter) || drive.type >= kTypeNames.size() ||
      (drive.space && !consistent(*drive.space))) {
    return kErrorInvalidParameter;
  }
  return replace_machine_file(drive_file(drive.letter), format_simulated_drive(drive));
}

DWORD remove_simulated_drive(char letter) {
  const auto lower = drive_letter(letter);
  if (!lower) return kErrorInvalidParameter;
  std::error_code ec;
  // fs::remove returns false with no error when the file was absent, and that case is reported as
  // kErrorFileNotFound.
  if (fs::remove(drive_file(*lower), ec)) return kErrorSuccess;
  return ec ? error_from_errno(ec.value()) : kErrorFileNotFound;
}

}  // namespace platform::drives

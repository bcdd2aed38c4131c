// The machine backend: drive letters from dosdevices/, types and fixed figures from hardware/drives/,
// other figures from the file system behind the letter.
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace platform::drives {
namespace {

bool letter_present(char letter) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(app::machine_root() / "dosdevices" / (std::string(1, letter) + ":"), ec));
}

// The letter of a path that starts with one ("X:..."), in lower case.
std::optional<char> path_letter(std::wstring_view path) {
  if (path.size() < 2 || path[1] != L':' || path[0] > 0x7F) return std::nullopt;
  return drive_letter(static_cast<char>(path[0]));
}

// The letter of a root path: "X:" and one or more separators, nothing else.
std::optional<char> root_letter(std::wstring_view path) {
  const auto letter = path_letter(path);
  if (!letter || path.size() < 3 || path.find_first_not_of(L"\\/", 2) != std::wstring_view::npos) return std::nullopt;
  return letter;
}

// What the machine says of a present drive: its file, a plain fixed drive without one, and for a
// file that does not parse a drive of no known type that is not ready.
SimulatedDrive described_drive(char letter) {
  SimulatedDrive drive;
  std::string error;
  const DWORD rc = load_simulated_drive(letter, drive, error);
  if (rc == kErrorSuccess) return drive;
  drive = SimulatedDrive();
  drive.letter = letter;
  if (rc != kErrorFileNotFound) {
    drive.type = kDriveUnknown;
    drive.space_error = kErrorNotReady;
  }
  return drive;
}

DWORD file_system_space(std::wstring_view path, DiskSpace& out) {
  const auto mapped = files::map_path(path);
  if (!mapped) return kErrorPathNotFound;
  struct statvfs fs_info {};
  if (::statvfs(mapped->c_str(), &fs_info) != 0) {
    return errno == ENOENT ? kErrorPathNotFound : error_from_errno(errno);
  }
  const std::uint64_t unit = fs_info.f_frsize ? fs_info.f_frsize : fs_info.f_bsize;
  out = {std::uint64_t{fs_info.f_bavail} * unit, std::uint64_t{fs_info.f_blocks} * unit,
         std::uint64_t{fs_info.f_bfree} * unit};
  return kErrorSuccess;
}

class MachineAccess final : public DriveAccess {
 public:
  DWORD logical_drives() override {
    DWORD mask = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      if (letter_present(letter)) mask |= DWORD{1} << (letter - 'a');
    }
    return mask;
  }

  DWORD drive_type(std::wstring_view root_path) override {
    const auto letter = root_letter(root_path);
    if (!letter || !letter_present(*letter)) return kDriveNoRootDir;
    return described_drive(*letter).type;
  }

  DWORD disk_free_space(std::wstring_view path, DiskSpace& out) override {
    const auto letter = path_letter(path);
    if (!letter || !letter_present(*letter)) return kErrorPathNotFound;
    const SimulatedDrive drive = described_drive(*letter);
    if (drive.space_error != kErrorSuccess) return drive.space_error;
    if (!drive.space) return file_system_space(path, out);
    out = *drive.space;
    return kErrorSuccess;
  }
};

}  // namespace

std::unique_ptr<DriveAccess> make_machine_access() { return std::make_unique<MachineAccess>(); }

DriveAccess& access() {
  static const std::unique_ptr<DriveAccess> machine = make_machine_access();
  DriveAccess* replacement = ScopedDriveAccess::current();
  return replacement ? *replacement : *machine;
}

}  // namespace platform::drives

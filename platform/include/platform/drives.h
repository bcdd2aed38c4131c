#pragma once
// The logical drives behind one interface: which letters are present, the type of a drive's root
// and its free and total bytes. The machine backend reads dosdevices/ and hardware/drives/.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/replaceable.h"
#include "platform/types.h"

namespace platform::drives {

// Drive types, as the drive-type query answers.
inline constexpr DWORD kDriveUnknown = 0;
inline constexpr DWORD kDriveNoRootDir = 1;
inline constexpr DWORD kDriveRemovable = 2;
inline constexpr DWORD kDriveFixed = 3;
inline constexpr DWORD kDriveRemote = 4;
inline constexpr DWORD kDriveCdrom = 5;
inline constexpr DWORD kDriveRamdisk = 6;

struct DiskSpace {
  std::uint64_t free_bytes_to_caller = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_free_bytes = 0;
  bool operator==(const DiskSpace&) const = default;
};

class DriveAccess {
 public:
  virtual ~DriveAccess() = default;
  // One bit per drive letter present: bit 0 is A:, bit 2 is C:.
  virtual DWORD logical_drives() = 0;
  // The type of the drive whose root is `root_path` ("C:\", also "C:\\" or "C:/"); kDriveNoRootDir
  // for a path that is not a present drive's root.
  virtual DWORD drive_type(std::wstring_view root_path) = 0;
  // The space of the drive holding the folder `path`: kErrorSuccess and `out`, or a system error code.
  virtual DWORD disk_free_space(std::wstring_view path, DiskSpace& out) = 0;
};

// The backend over the machine: a letter is present while dosdevices/<letter>: exists (a link,
// even one that leads nowhere); its type and space come from hardware/drives/<letter>.txt, a
// fixed drive with its file system's figures when that file is missing or says nothing of them.
std::unique_ptr<DriveAccess> make_machine_access();

// The backend in use: the machine's, unless a test installed another.
DriveAccess& access();

using ScopedDriveAccess = ScopedReplacement<DriveAccess>;

// ---- Simulated drives: hardware/drives/<letter>.txt, letter in lower case -----------------------

struct SimulatedDrive {
  char letter = 'c';                  // 'a' to 'z'
  DWORD type = kDriveFixed;           // kDriveUnknown to kDriveRamdisk
  std::optional<DiskSpace> space;     // fixed figures; nothing: the file system's
  DWORD space_error = kErrorSuccess;  // when not 0, every space query fails with it
  bool operator==(const SimulatedDrive&) const = default;
};

std::filesystem::path simulated_drives_dir();

// The type's word in the file ("unknown", "no-root", "removable", "fixed", "remote", "cdrom",
// "ramdisk") and back.
std::string_view type_name(DWORD type);
std::optional<DWORD> type_from_name(std::string_view name);

// The text form of a drive and back; `error` names the first problem of a text that does not parse.
std::string format_simulated_drive(const SimulatedDrive& drive);
std::optional<SimulatedDrive> parse_simulated_drive(std::string_view text, std::string& error);

// The file of drive `letter`: kErrorFileNotFound when there is none, kErrorInvalidParameter (with
// `error`) when it does not parse or names another letter.
DWORD load_simulated_drive(char letter, SimulatedDrive& out, std::string& error);
// Writes the drive's file (replacing it whole; kErrorInvalidParameter for figures that cannot be)
// and removes it; system error codes.
DWORD save_simulated_drive(const SimulatedDrive& drive);
DWORD remove_simulated_drive(char letter);

// Whether the letters a:/A: to z:/Z: name a drive letter; the letter in lower case.
std::optional<char> drive_letter(char c);

}  // namespace platform::drives

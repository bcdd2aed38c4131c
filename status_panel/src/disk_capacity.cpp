#include "status_panel/disk_capacity.h"

#include <cwchar>
#include <string>

#include "platform/drives.h"

namespace {

namespace drives = platform::drives;

constexpr int kFirstDriveLetterBit = 2;  // bit 0 of the drive mask is A:, bit 2 is C:
constexpr int kDriveCount = 24;          // C: to Z:

}  // namespace

bool DiskCapacity::Refresh() {
  drives_.clear();
  drives::DriveAccess& access = drives::access();
  const platform::DWORD mask = access.logical_drives();
  for (int i = 0; i < kDriveCount; ++i) {
    if ((mask & (platform::DWORD{1} << (i + kFirstDriveLetterBit))) == 0) continue;
    DriveSpaceInfo info;
    info.DriveIndex = i;
    info.DriveBit = std::uint32_t{1} << i;
    info.DriveLetter = static_cast<wchar_t>(L'C' + i);
    // "C:\\": the path handling takes the doubled separator as the root all the same.
    wchar_t root[8];
    std::swprintf(root, std::size(root), L"%lc:\\\\", info.DriveLetter);
    drives::DiskSpace space;
    if (access.drive_type(root) != drives::kDriveFixed ||
        access.disk_free_space(root, space) != platform::kErrorSuccess) {
      continue;
    }
    info.FreeBytesToCaller = space.free_bytes_to_caller;
    info.TotalBytes = space.total_bytes;
    info.TotalFreeBytes = space.total_free_bytes;
    info.UsedBytes = info.TotalBytes - info.TotalFreeBytes;
    drives_.push_back(info);
  }
  return true;
}

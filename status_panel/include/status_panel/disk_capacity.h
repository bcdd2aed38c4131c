#pragma once
// The space of the machine's fixed drives from C: onwards, measured afresh on each Refresh, for the
// capacity list of the main dialog.

#include <cstdint>
#include <vector>

// One fixed drive's space, in bytes.
struct DriveSpaceInfo {
  std::int32_t DriveIndex = 0;  // 0 for C:, up to 23 for Z:
  std::uint32_t DriveBit = 0;   // 1 << DriveIndex, the drive's bit in masks such as SearchDrive
  wchar_t DriveLetter = L'C';   // L'C' + DriveIndex
  std::uint64_t UsedBytes = 0;  // TotalBytes - TotalFreeBytes
  std::uint64_t FreeBytesToCaller = 0;
  std::uint64_t TotalBytes = 0;
  std::uint64_t TotalFreeBytes = 0;
};

class DiskCapacity {
 public:
  DiskCapacity() = default;
  virtual ~DiskCapacity() = default;
  DiskCapacity(const DiskCapacity&) = delete;
  DiskCapacity& operator=(const DiskCapacity&) = delete;

  // Replaces the records with one per fixed drive C: to Z: whose space could be read, in letter
  // order; other drives are left out without a report. Always true.
  bool Refresh();

  // The records of the last Refresh, in letter order; at most 24.
  const std::vector<DriveSpaceInfo>& Drives() const { return drives_; }

 private:
  std::vector<DriveSpaceInfo> drives_;
};

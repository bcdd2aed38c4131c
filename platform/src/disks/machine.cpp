// The machine backends: disks, SMART replies and disk-class devices from the simulated disks
// under hardware/disks/.
#include <algorithm>
#include <cstring>
#include <cwctype>

#include "platform/disks.h"

namespace platform::disks {
namespace {

// "\\?\PHYSICALDRIVEn" or "\\.\PHYSICALDRIVEn", any case, n without leading zeros.
std::optional<unsigned> parse_device_path(std::wstring_view path) {
  // The name in kName is upper-case and each path character is folded with towupper before the
  // compare, so "physicalDrive" also matches.
  constexpr std::wstring_view kName = L"PHYSICALDRIVE";
  if (path.size() < 4 || path.substr(0, 2) != L"\\\\" || (path[2] != L'?' && path[2] != L'.') || path[3] != L'\\') {
    return std::nullopt;
  }
  path.remove_prefix(4);
  // The strict <= also refuses a path that ends right after the name, so the digit string below is
  // never empty.
  if (path.size() <= kName.size() ||
      !std::equal(kName.begin(), kName.end(), path.begin(), [](wchar_t a, wchar_t b) { return a == static_cast<wchar_t>(std::towupper(b)); })) {
    return std::nullopt;
  }
  const std::wstring_view digits = path.substr(kName.size());
  // Nine digits at most keep the value below 1,000,000,000, so the loop cannot overflow an
  // unsigned. "0" alone passes, but "007" is refused.
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == L'0')) return std::nullopt;
  unsigned drive = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return std::nullopt;
    drive = drive * 10 + static_cast<unsigned>(c - L'0');
  }
  return drive;
}

// Answers device control calls on one opened disk from the copy of its state loaded at open.
// Nothing is reread, so later edits to the disk's file are not seen here.
class MachineDisk final : public DiskDevice {
 public:
  explicit MachineDisk(SimulatedDisk disk) : disk_(std::move(disk)) {}

  // bytes_returned is zeroed first, so every failure reports nothing written. The code check comes
  // before smart_fails, so a failing disk still answers other codes with kErrorInvalidFunction.
  DWORD io_control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD& bytes_returned) override {
    bytes_returned = 0;
    if (code != kSmartRcvDriveData) return kErrorInvalidFunction;
    if (disk_.smart_fails) return kSmartFailsError;
    SendCmdInParams command;
    if (in.size() < sizeof command) return kErrorInvalidParameter;
    std::memcpy(&command, in.data(), sizeof command);
    const IdeRegisters& regs = command.regs;
    // Only the ATA SMART command with both cylinder signature values is accepted, and of its
    // features only read-data and read-thresholds.
    if (regs.command != kAtaSmartCommand || regs.cyl_low != kSmartCylLow || regs.cyl_high != kSmartCylHigh ||
        (regs.features != kSmartReadData && regs.features != kSmartReadThresholds)) {
      return kErrorInvalidParameter;
    }
    // The reply is the header's first kSmartSectorOffset bytes followed by one sector. A smaller
    // out buffer gets kErrorInsufficientBuffer with nothing written.
    const std::size_t reply_size = kSmartSectorOffset + kSmartSectorSize;
    if (out.size() < reply_size) return kErrorInsufficientBuffer;

    SendCmdOutParams header{};
    header.buffer_size = kSmartSectorSize;
    std::memcpy(out.data(), &header, kSmartSectorOffset);
    const auto sector = regs.features == kSmartReadData ? smart_data_sector(disk_) : smart_threshold_sector(disk_);
    std::ranges::copy(sector, out.begin() + kSmartSectorOffset);
    bytes_returned = static_cast<DWORD>(reply_size);
    return kErrorSuccess;
  }

 private:
  SimulatedDisk disk_;
};

class MachineAccess final : public DiskAccess {
 public:
  // Reloads the simulated disks on every call and returns one DiskDrive per disk, in the order
  // load_simulated_disks returns them.
  std::vector<DiskDrive> disk_drives() override {
    std::vector<DiskDrive> drives;
    for (const auto& disk : load_simulated_disks()) {
      drives.push_back({disk.scsi_port, disk.scsi_logical_unit, disk.scsi_target_id, device_id_for(disk.drive), disk.model});
    }
    return drives;
  }

  // A path that names no physical drive and a drive whose file does not load both give
  // kErrorFileNotFound, and out is left untouched.
  DWORD open(std::wstring_view device_path, std::unique_ptr<DiskDevice>& out) override {
    const auto drive = parse_device_path(device_path);
    if (!drive) return kErrorFileNotFound;
    SimulatedDisk disk;
    std::string error;
    // A disk whose file does not parse is as good as absent.
    if (load_simulated_disk(*drive, disk, error) != kErrorSuccess) return kErrorFileNotFound;
    out = std::make_unique<MachineDisk>(std::move(disk));
    return kErrorSuccess;
  }
};

// A snapshot of the disks present when the list was made, as the device list keeps it.
class MachineDeviceList final : public DiskDeviceList {
 public:
  explicit MachineDeviceList(std::vector<SimulatedDisk> disks) : disks_(std::move(disks)) {}

  // The node handed out is the disk's drive number, which node_status and request_eject use to
  // reload that disk.
  DWORD device_at(DWORD index, DWORD& device_node) override {
    if (index >= disks_.size()) return kErrorNoMoreItems;
    device_node = disks_[index].drive;
    return kErrorSuccess;
  }

  // kLocationInformation returns the disk's location, and every other property returns its
  // friendly name.
  std::optional<std::wstring> property(DWORD index, DeviceProperty which) override {
    if (index >= disks_.size()) return std::nullopt;
    const SimulatedDisk& disk = disks_[index];
    return which == DeviceProperty::kLocationInformation ? disk.location : disk.friendly_name;
  }

 private:
  std::vector<SimulatedDisk> disks_;
};

class MachineDiskClassAccess final : public DiskClassAccess {
 public:
  // Always succeeds. Later changes to the disks are seen only by node_status and request_eject,
  // which reload the disk.
  DWORD present_devices(std::unique_ptr<DiskDeviceList>& out) override {
    out = std::make_unique<MachineDeviceList>(load_simulated_disks());
    return kErrorSuccess;
  }

  DWORD node_status(DWORD device_node, DWORD& status, DWORD& problem) override {
    SimulatedDisk disk;
    std::string error;
    // A disk taken out (or whose file no longer parses) since the list was made has no node.
    if (load_simulated_disk(device_node, disk, error) != kErrorSuccess) return kCrNoSuchDevnode;
    // The ternary takes the whole OR: a held disk reports only kDnHasProblem, and any other disk
    // reports driver-loaded and started with problem 0.
    status = disk.held_for_eject ? kDnHasProblem : kDnDriverLoaded | kDnStarted;
    problem = disk.held_for_eject ? kCmProbHeldForEject : 0;
    return kCrSuccess;
  }

  // A veto wins over an existing hold, and a disk already held succeeds without writing. Otherwise
  // the hold is saved to the disk's file, where node_status reads it, and a failed save gives
  // kCrFailure.
  DWORD request_eject(DWORD device_node) override {
    SimulatedDisk disk;
    std::string error;
    if (load_simulated_disk(device_node, disk, error) != kErrorSuccess) return kCrNoSuchDevnode;
    if (disk.eject_vetoed) return kCrRemoveVetoed;
    if (disk.held_for_eject) return kCrSuccess;
    disk.held_for_eject = true;
    return save_simulated_disk(disk) == kErrorSuccess ? kCrSuccess : kCrFailure;
  }
};

}  // namespace

std::unique_ptr<DiskAccess> make_machine_access() { return std::make_unique<MachineAccess>(); }

std::unique_ptr<DiskClassAccess> make_machine_disk_class_access() { return std::make_unique<MachineDiskClassAccess>(); }

}  // namespace platform::disks

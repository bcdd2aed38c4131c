#pragma once
// Disk access behind one interface: the present disk drives and SMART commands to a physical disk,
// and the disk-class devices with their properties, status and eject requests. The machine
// backends read the simulated disks under <machine root>/hardware/disks/.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/replaceable.h"
#include "platform/types.h"

namespace platform::disks {

// One disk drive as the disk-drive query reports it.
struct DiskDrive {
  int scsi_port = 0;
  int scsi_logical_unit = 0;
  int scsi_target_id = 0;
  std::wstring device_id;  // "\\.\PHYSICALDRIVE0"
  std::wstring model;
};

// ---- The SMART command: the storage control code and its ATA register block -------------------

inline constexpr DWORD kSmartRcvDriveData = 0x0007C088;
inline constexpr BYTE kAtaSmartCommand = 0xB0;
inline constexpr BYTE kSmartCylLow = 0x4F;
inline constexpr BYTE kSmartCylHigh = 0xC2;
inline constexpr BYTE kSmartReadData = 0xD0;
inline constexpr BYTE kSmartReadThresholds = 0xD1;
inline constexpr std::size_t kSmartSectorSize = 512;

#pragma pack(push, 1)
struct IdeRegisters {
  BYTE features;
  BYTE sector_count;
  BYTE sector_number;
  BYTE cyl_low;
  BYTE cyl_high;
  BYTE drive_head;
  BYTE command;
  BYTE reserved;
};

struct SendCmdInParams {
  DWORD buffer_size;
  IdeRegisters regs;
  BYTE drive_number;
  BYTE reserved[3];
  DWORD reserved2[4];
  BYTE buffer[1];
};

struct DriverStatus {
  BYTE driver_error;
  BYTE ide_error;
  BYTE reserved[2];
  DWORD reserved2[2];
};

struct SendCmdOutParams {
  DWORD buffer_size;
  DriverStatus status;
  BYTE buffer[1];
};
#pragma pack(pop)

static_assert(sizeof(SendCmdInParams) == 33);
static_assert(sizeof(SendCmdOutParams) == 17);

// Where the sector starts in a reply, and the reply size that holds a whole sector (529).
inline constexpr std::size_t kSmartSectorOffset = offsetof(SendCmdOutParams, buffer);
inline constexpr std::size_t kSmartReplySize = sizeof(SendCmdOutParams) + kSmartSectorSize;

// ---- The interface ----------------------------------------------------------------------------

// An open physical disk; closed when destroyed.
class DiskDevice {
 public:
  virtual ~DiskDevice() = default;
  // As the device control call. kSmartRcvDriveData takes a SendCmdInParams and answers with a
  // SendCmdOutParams header followed by the 512-byte attribute (0xD0) or threshold (0xD1) sector.
  // Gives kErrorSuccess or a system error code; `bytes_returned` counts the bytes written to `out`.
  virtual DWORD io_control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD& bytes_returned) = 0;
};

class DiskAccess {
 public:
  virtual ~DiskAccess() = default;
  // The present disk drives, by drive number.
  virtual std::vector<DiskDrive> disk_drives() = 0;
  // Opens "\\?\PHYSICALDRIVEn" (or "\\.\PHYSICALDRIVEn") for reading and writing; a disk that is
  // not present gives kErrorFileNotFound.
  virtual DWORD open(std::wstring_view device_path, std::unique_ptr<DiskDevice>& out) = 0;
};

// The backend over the machine's simulated disks.
std::unique_ptr<DiskAccess> make_machine_access();

// The backend in use: the machine's, unless a test installed another.
DiskAccess& access();

// Installs `replacement` process-wide for the life of the guard, then puts back the previous one.
class ScopedDiskAccess {
 public:
  explicit ScopedDiskAccess(DiskAccess& replacement);
  ~ScopedDiskAccess();
  ScopedDiskAccess(const ScopedDiskAccess&) = delete;
  ScopedDiskAccess& operator=(const ScopedDiskAccess&) = delete;

 private:
  DiskAccess* previous_;
};

// "\\.\PHYSICALDRIVEn", as the disk-drive query reports it.
std::wstring device_id_for(unsigned drive);

// ---- Disk-class devices: the device list, the configuration manager's status and eject ---------

// Configuration manager results.
inline constexpr DWORD kCrSuccess = 0x00;
inline constexpr DWORD kCrNoSuchDevnode = 0x0D;
inline constexpr DWORD kCrFailure = 0x13;
inline constexpr DWORD kCrRemoveVetoed = 0x17;

// Device node status bits and the problem code of a device prepared for removal.
inline constexpr DWORD kDnDriverLoaded = 0x00000002;
inline constexpr DWORD kDnStarted = 0x00000008;
inline constexpr DWORD kDnHasProblem = 0x00000400;
inline constexpr DWORD kCmProbHeldForEject = 47;

enum class DeviceProperty {
  kLocationInformation,  // the bus driver's location text
  kFriendlyName,
};

// A list of the devices present when it was made; released when destroyed.
class DiskDeviceList {
 public:
  virtual ~DiskDeviceList() = default;
  // The device node of entry `index` (from 0): kErrorSuccess, kErrorNoMoreItems past the last
  // entry, or another system error code when listing fails.
  virtual DWORD device_at(DWORD index, DWORD& device_node) = 0;
  // A text property of entry `index`; nothing when the device has none or it cannot be read.
  virtual std::optional<std::wstring> property(DWORD index, DeviceProperty which) = 0;
};

class DiskClassAccess {
 public:
  virtual ~DiskClassAccess() = default;
  // The present devices of the disk class: kErrorSuccess and `out`, or a system error code.
  virtual DWORD present_devices(std::unique_ptr<DiskDeviceList>& out) = 0;
  // The node's status bits and problem code (0 when it has none): kCrSuccess or another CR code.
  virtual DWORD node_status(DWORD device_node, DWORD& status, DWORD& problem) = 0;
  // Asks for the node to be prepared for removal: kCrSuccess, kCrRemoveVetoed when a program or
  // driver refuses, or another CR code. A node already held for eject can be asked again.
  virtual DWORD request_eject(DWORD device_node) = 0;
};

// The backend over the machine's simulated disks, in drive-number order; a disk's device node is
// its drive number. Listing reads the disks once; status and eject read the disk's file anew, and
// a granted eject marks the disk held for eject.
std::unique_ptr<DiskClassAccess> make_machine_disk_class_access();

// The backend in use: the machine's, unless a test installed another.
DiskClassAccess& disk_class_access();

using ScopedDiskClassAccess = ScopedReplacement<DiskClassAccess>;

// ---- Simulated disks: one text file per disk, <machine root>/hardware/disks/disk<N>.txt ---------

struct SmartAttribute {
  BYTE id = 0;
  WORD flags = 0;
  BYTE current = 0;
  BYTE worst = 0;
  std::uint64_t raw = 0;  // up to 56 bits: entry bytes 5 to 11
  BYTE threshold = 0;
  bool operator==(const SmartAttribute&) const = default;
};

struct SimulatedDisk {
  unsigned drive = 0;
  int scsi_port = 0;
  int scsi_logical_unit = 0;
  int scsi_target_id = 0;
  std::wstring model;
  bool smart_fails = false;  // opens, but every SMART command fails
  std::vector<SmartAttribute> attributes;  // in table order, at most kMaxSmartAttributes
  std::optional<std::wstring> location;       // the location text; nothing when it cannot be read
  std::optional<std::wstring> friendly_name;  // nothing when it cannot be read
  bool held_for_eject = false;                // prepared for removal, waiting to be taken out
  bool eject_vetoed = false;                  // every eject request is refused
  bool operator==(const SimulatedDisk&) const = default;
};

inline constexpr std::size_t kMaxSmartAttributes = 30;
inline constexpr std::uint64_t kMaxSmartRaw = (std::uint64_t{1} << 56) - 1;
inline constexpr DWORD kSmartFailsError = kErrorInvalidFunction;

std::filesystem::path simulated_disks_dir();

// The text form of a disk and back; `error` names the first problem of a text that does not parse.
std::string format_simulated_disk(const SimulatedDisk& disk);
std::optional<SimulatedDisk> parse_simulated_disk(std::string_view text, std::string& error);

// The disk of drive `drive`: kErrorFileNotFound when there is none, kErrorInvalidParameter (with
// `error`) when its file does not parse.
DWORD load_simulated_disk(unsigned drive, SimulatedDisk& out, std::string& error);
// Every disk whose file parses, by drive number; `errors`, when given, receives a line (file and
// line number) for each file that does not.
std::vector<SimulatedDisk> load_simulated_disks(std::vector<std::string>* errors = nullptr);
// Writes the disk's file (replacing it whole) and removes it; system error codes.
DWORD save_simulated_disk(const SimulatedDisk& disk);
DWORD remove_simulated_disk(unsigned drive);

// The 512-byte sectors of a disk: a 2-byte revision, then one 12-byte entry per attribute from offset 2.
std::array<BYTE, kSmartSectorSize> smart_data_sector(const SimulatedDisk& disk);
std::array<BYTE, kSmartSectorSize> smart_threshold_sector(const SimulatedDisk& disk);

}  // namespace platform::disks

/*
 * Reads each watched disk's SMART values during a monitoring pass and stores them in the registry.
 * ReadDiskRecords opens a WMI connection and walks the Win32_DiskDrive rows one at a time. For
 * each row, ReadRow finds the slot with DiskSlotForRow and the drive number with
 * DriveNumberFromDeviceId, then ReadSmartInto fills that slot's record from two SMART commands.
 * WriteDiskValues then writes or deletes the six values of every slot.
 */
#include "led_service/disk_walk.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <variant>

#include "led_service/smart_reader.h"
#include "led_service/status_codes.h"
#include "led_service/wmi_base.h"
#include "platform/com.h"
#include "platform/disks.h"

namespace com = platform::com;
using platform::BYTE;
using platform::DWORD;

namespace {

// On the five-slot model, port 0 adds a slot 0 and the second port's targets move up by one.
constexpr DWORD kFiveDisks = 5;
constexpr int kFirstPort = 0;
constexpr int kSecondPort = 1;
constexpr int kTargetsOnSecondPort = 4;

constexpr DWORD kReallocated = 5;
constexpr DWORD kTemperature = 194;
constexpr DWORD kPending = 197;
constexpr DWORD kUncorrectable = 198;

// The six per-disk values, in the order they are written or deleted, with the record field each carries.
struct DiskValue {
  const wchar_t* prefix;
  DWORD HddSmartInfo::*field;
};
// Each value name is its prefix plus the zero-based slot, so slot 2's temperature is HDDTemp_2.
constexpr std::array<DiskValue, 6> kDiskValues{{
    {L"HDDTemp_", &HddSmartInfo::Temperature},
    {L"HDD05_", &HddSmartInfo::ReallocatedCount},
    {L"HDD05CU_", &HddSmartInfo::Smart05Current},
    {L"HDD05TH_", &HddSmartInfo::Smart05Threshold},
    {L"HDDC5_", &HddSmartInfo::PendingCount},
    {L"HDDC6_", &HddSmartInfo::UncorrectableCount},
}};

std::optional<int> IntProperty(const com::WbemClassObject& row, std::wstring_view name) {
  com::Variant value;
  if (com::failed(row.get(name, value))) return std::nullopt;
  // Only a 32-bit integer counts; a property of any other type reads as absent, and the row is
  // skipped.
  if (const auto* number = std::get_if<std::int32_t>(&value)) return *number;
  return std::nullopt;
}

std::optional<std::wstring> TextProperty(const com::WbemClassObject& row, std::wstring_view name) {
  com::Variant value;
  if (com::failed(row.get(name, value))) return std::nullopt;
  if (auto* text = std::get_if<std::wstring>(&value)) return std::move(*text);
  return std::nullopt;
}

// The low 32 bits of an attribute's narrowed raw value; a missing attribute gives 0xFFFFFFFF.
DWORD RawCount(ConstSmartBuffer data, DWORD attributeId, const std::wstring& model) {
  std::uint64_t raw = 0;
  std::uint64_t narrowed = 0;
  GetSmartRaw(data, attributeId, model, raw, narrowed);
  return static_cast<DWORD>(narrowed);
}

// Reads one drive's SMART data into `record`. A failed data read leaves the record as it was; a
// failed threshold read leaves only the threshold as it was.
void ReadSmartInto(HddSmartInfo& record, int driveNumber, const std::wstring& model) {
  const std::wstring devicePath = L"\\\\?\\PHYSICALDRIVE" + std::to_wstring(driveNumber);
  DWORD errorCode = 0;
  std::array<BYTE, kSmartBufferSize> data{};
  // Each read gets its own zeroed buffer. A failed data read returns before Present is set, so the
  // slot stays absent.
  if (!ReadSmart(devicePath, platform::disks::kSmartReadData, data, errorCode)) return;

  GetSmart05Current(data, record.Smart05Current);
  record.ReallocatedCount = RawCount(data, kReallocated, model);
  record.Temperature = RawCount(data, kTemperature, model);
  record.PendingCount = RawCount(data, kPending, model);
  record.UncorrectableCount = RawCount(data, kUncorrectable, model);

  std::array<BYTE, kSmartBufferSize> thresholds{};
  if (ReadSmart(devicePath, platform::disks::kSmartReadThresholds, thresholds, errorCode)) {
    GetSmart05Threshold(thresholds, record.Smart05Threshold);
  }
  // Present is set even when the threshold read failed. Both statuses restart at normal for
  // EvaluateDisk to judge, and a later row mapped to the same slot overwrites this record.
  record.Present = 1;
  record.SmartStatus = status_code::kSmartNormal;
  record.TempStatus = status_code::kDiskTempNormal;
}

// One row of the query. A row lacking an integer SCSI property or a device identifier is skipped:
// without them the drive cannot be placed in a slot or opened.
void ReadRow(const com::WbemClassObject& row, std::vector<HddSmartInfo>& records) {
  const auto port = IntProperty(row, L"SCSIPort");
  const auto lun = IntProperty(row, L"SCSILogicalUnit");
  const auto target = IntProperty(row, L"SCSITargetId");
  if (!port || !lun || !target) return;
  // records.size() is the pass's diskCount, because ReadDiskRecords sizes the vector with it.
  const auto slot = DiskSlotForRow(*port, *lun, *target, static_cast<DWORD>(records.size()));
  if (!slot) return;
  const auto deviceId = TextProperty(row, L"DeviceID");
  if (!deviceId) return;
  const auto driveNumber = DriveNumberFromDeviceId(*deviceId);
  if (!driveNumber) return;
  // A row without a Model is read with an empty model, which GetSmartRaw treats as not "ST"
  // (48-bit raw values).
  ReadSmartInto(records[*slot], *driveNumber, TextProperty(row, L"Model").value_or(std::wstring{}));
}

}  // namespace

std::optional<DWORD> DiskSlotForRow(int scsiPort, int scsiLogicalUnit, int scsiTargetId, DWORD diskCount) {
  const bool fiveDisks = diskCount == kFiveDisks;
  // With five slots, port 0 unit 0 target 0 gives slot 0 and port 1 target 2 gives slot 3. With
  // four slots, port 1 target 2 gives slot 2 and port 0 is not watched. The second port's logical
  // unit is never checked.
  if (scsiPort == kFirstPort && scsiLogicalUnit == 0 && scsiTargetId == 0 && fiveDisks) return 0;
  if (scsiPort == kSecondPort && scsiTargetId >= 0 && scsiTargetId < kTargetsOnSecondPort) {
    return static_cast<DWORD>(scsiTargetId) + (fiveDisks ? 1 : 0);
  }
  return std::nullopt;
}

std::optional<int> DriveNumberFromDeviceId(std::wstring_view deviceId) {
  std::size_t start = deviceId.size();
  while (start > 0 && deviceId[start - 1] >= L'0' && deviceId[start - 1] <= L'9') --start;
  // The trailing digits are summed left to right in 64 bits, with a range check after each digit.
  // For example, "\\.\PHYSICALDRIVE12" gives 1, then 12, and "007" gives 7.
  std::int64_t number = 0;
  for (std::size_t i = start; i < deviceId.size(); ++i) {
    number = number * 10 + (deviceId[i] - L'0');
    if (number > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(number);
}

std::vector<HddSmartInfo> ReadDiskRecords(DWORD diskCount) {
  std::vector<HddSmartInfo> records(diskCount);
  WmiBase wmi;
  // rows is destroyed before wmi, so the enumerator is released while the connection still stands.
  std::unique_ptr<com::WbemEnumerator> rows;
  // If the connection or the query fails, every slot stays absent.
  if (!wmi.QueryDiskDrives(rows) || !rows) return records;
  for (;;) {
    std::vector<com::WbemClassObject> next;
    DWORD returned = 0;
    // Rows are fetched one at a time with no time limit; a failed call, no row or an empty batch
    // ends the walk.
    if (com::failed(rows->next(com::kWbemInfinite, 1, next, returned)) || returned == 0 || next.empty()) break;
    ReadRow(next.front(), records);
  }
  return records;
}

void WriteDiskValues(const foundation::RegHandle& config, const std::vector<HddSmartInfo>& records) {
  for (std::size_t slot = 0; slot < records.size(); ++slot) {
    const HddSmartInfo& record = records[slot];
    for (const DiskValue& value : kDiskValues) {
      const std::wstring name = value.prefix + std::to_wstring(slot);
      // Absent slots lose their values, so a drive gone since the last pass leaves none behind.
      if (record.Present) {
        config.SetDWORD(name, record.*value.field);
      } else {
        config.DeleteValue(name);
      }
    }
  }
}

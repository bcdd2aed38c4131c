#include "led_service/smart_reader.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/byte_order.h"

namespace disks = platform::disks;
using platform::BYTE;
using platform::DWORD;

namespace {

constexpr std::size_t kFirstEntry = disks::kSmartSectorOffset + 2;  // after the sector's revision
constexpr std::size_t kEntrySize = 12;
constexpr DWORD kLastAttributeId = 250;
constexpr DWORD kAttribute05 = 5;

// Entry bytes: id 0, threshold 1 (threshold replies), current 3, raw from 5.
constexpr std::size_t kThresholdByte = 1;
constexpr std::size_t kCurrentByte = 3;
constexpr std::size_t kRawByte = 5;
constexpr std::size_t kRawWidth = 6;
constexpr std::size_t kRawWidthST = 7;  // "ST" models keep one more raw byte in entry byte 11

// The walk every picker shares: the position of the first accepted entry with `attributeId`. An entry
// counts only when its id is above the last accepted one and at most 250. The walk runs to the end
// of the buffer, past the 30 standard entries.
std::optional<std::size_t> FindSmartEntry(ConstSmartBuffer buffer, DWORD attributeId) {
  DWORD lastAccepted = 0;
  for (std::size_t pos = kFirstEntry; pos < buffer.size(); pos += kEntrySize) {
    const DWORD id = buffer[pos];
    if (id <= lastAccepted || id > kLastAttributeId) continue;
    lastAccepted = id;
    if (id == attributeId) return pos;
  }
  return std::nullopt;
}

bool BeginsWithST(const std::wstring& model) { return model.starts_with(L"ST"); }

// `width` raw bytes from entry byte 5, least significant first. The walk's last entry (position 522)
// reaches past the 529-byte buffer: only its raw bytes inside the buffer (entry bytes 5 and 6) are
// read, and the missing high bytes count as 0.
std::uint64_t RawValue(ConstSmartBuffer buffer, std::size_t pos, std::size_t width) {
  const std::size_t first = pos + kRawByte;
  const std::size_t end = std::min(first + width, buffer.size());
  return platform::byte_order::load_le(buffer.data() + first, end - first);
}

int PickByte(ConstSmartBuffer buffer, std::size_t entryByte, DWORD& value) {
  value = kSmartValueMissing;
  const auto pos = FindSmartEntry(buffer, kAttribute05);
  if (!pos) return 0;
  value = buffer[*pos + entryByte];
  return 1;
}

}  // namespace

int ReadSmart(const std::wstring& devicePath, BYTE feature, SmartBuffer buffer, DWORD& errorCode) {
  if (feature != disks::kSmartReadData && feature != disks::kSmartReadThresholds) return 0;
  std::unique_ptr<disks::DiskDevice> device;
  if (const DWORD error = disks::access().open(devicePath, device); error != platform::kErrorSuccess) {
    errorCode = error;
    return 0;
  }
  disks::SendCmdInParams command{};
  command.buffer_size = sizeof command;
  command.regs.features = feature;
  command.regs.cyl_low = disks::kSmartCylLow;
  command.regs.cyl_high = disks::kSmartCylHigh;
  command.regs.command = disks::kAtaSmartCommand;
  std::ranges::fill(buffer, BYTE{0});
  DWORD returned = 0;
  const std::span<const BYTE> in(reinterpret_cast<const BYTE*>(&command), sizeof command);
  if (const DWORD error = device->io_control(disks::kSmartRcvDriveData, in, buffer, returned);
      error != platform::kErrorSuccess) {
    errorCode = error;
    return 0;
  }
  return 1;
}

int GetSmartRaw(ConstSmartBuffer buffer, DWORD attributeId, const std::wstring& model, std::uint64_t& raw,
                std::uint64_t& narrowed) {
  raw = kSmartRawMissing;
  narrowed = kSmartRawMissing;
  const auto pos = FindSmartEntry(buffer, attributeId);
  if (!pos) return 0;
  raw = RawValue(buffer, *pos, BeginsWithST(model) ? kRawWidthST : kRawWidth);
  NarrowSmartRaw(model, attributeId, raw, narrowed);
  return 1;
}

int NarrowSmartRaw(const std::wstring& model, DWORD attributeId, std::uint64_t raw, std::uint64_t& narrowed) {
  const auto low = static_cast<std::uint32_t>(raw);
  const auto high = static_cast<std::uint32_t>(raw >> 32);
  std::optional<std::uint32_t> word;
  if (BeginsWithST(model)) {
    switch (attributeId) {
      case 1: word = high & 0xFFFFFF; break;
      case 5: case 9: case 12: case 197: case 198: case 199: word = low; break;
      case 7: word = high & 0xFFFF; break;
      case 194: word = low & 0xFFFF; break;
      default: break;
    }
  } else if (attributeId == 194) {
    word = low & 0xFF;
  }
  narrowed = word ? *word : raw;
  return word ? 1 : 0;
}

int GetSmart05Current(ConstSmartBuffer buffer, DWORD& current) { return PickByte(buffer, kCurrentByte, current); }

int GetSmart05Threshold(ConstSmartBuffer buffer, DWORD& threshold) { return PickByte(buffer, kThresholdByte, threshold); }

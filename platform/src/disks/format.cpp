// The simulated disks' text format (documented in docs/architecture.md) and the SMART sectors
// built from it. The tool writes it, the machine backend reads it; nothing else knows it.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "platform/app.h"
#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/disks.h"
#include "platform/errors.h"
#include "files/machine_file.h"
#include "files/state_text.h"

namespace fs = std::filesystem;

namespace platform::disks {
namespace {

using state_text::parse_number;
using state_text::split_words;
using state_text::trim;

// Written little-endian into the first two bytes of both sectors.
constexpr WORD kSmartRevision = 0x0010;
constexpr std::size_t kEntrySize = 12;
// Entry i starts at byte 2 + 12*i, so entry 3 starts at byte 38.
constexpr std::size_t kFirstEntry = 2;
// The raw value takes entry bytes 5 through 11, little-endian.
constexpr std::size_t kRawBytes = 7;

// Drive 3 is kept in disk3.txt.
fs::path disk_file(unsigned drive) { return simulated_disks_dir() / ("disk" + std::to_string(drive) + ".txt"); }

// The flag words of the `flags` line and the fields they stand for, in the order they are written.
template <class Disk>
auto flag_fields(Disk& disk) {
  using Flag = std::pair<std::string_view, decltype(&disk.smart_fails)>;
  // This order is the order the flags line is written in; parsing looks each word up here.
  return std::array<Flag, 3>{{{"smart-fails", &disk.smart_fails},
                              {"held-for-eject", &disk.held_for_eject},
                              {"eject-vetoed", &disk.eject_vetoed}}};
}

bool one_line(const std::wstring& text) { return text.find_first_of(L"\r\n") == std::wstring::npos; }

std::optional<SmartAttribute> parse_attribute(std::string_view text) {
  const auto words = split_words(text);
  // An attribute needs exactly six words, each within its field's range, or it is rejected.
  if (words.size() != 6) return std::nullopt;
  const auto id = parse_number(words[0], 0xFF);
  const auto flags = parse_number(words[1], 0xFFFF);
  const auto current = parse_number(words[2], 0xFF);
  const auto worst = parse_number(words[3], 0xFF);
  const auto raw = parse_number(words[4], kMaxSmartRaw);
  const auto threshold = parse_number(words[5], 0xFF);
  if (!id || !flags || !current || !worst || !raw || !threshold) return std::nullopt;
  return SmartAttribute{static_cast<BYTE>(*id), static_cast<WORD>(*flags), static_cast<BYTE>(*current),
                        static_cast<BYTE>(*worst), *raw, static_cast<BYTE>(*threshold)};
}

template <typename Fill>
std::array<BYTE, kSmartSectorSize> build_sector(const SimulatedDisk& disk, Fill fill) {
  // The sector starts zeroed. Attributes past kMaxSmartAttributes are left out, and unused entries
  // stay zero.
  std::array<BYTE, kSmartSectorSize> sector{};
  sector[0] = static_cast<BYTE>(kSmartRevision & 0xFF);
  sector[1] = static_cast<BYTE>(kSmartRevision >> 8);
  for (std::size_t i = 0; i < disk.attributes.size() && i < kMaxSmartAttributes; ++i) {
    fill(disk.attributes[i], std::span<BYTE, kEntrySize>(sector.data() + kFirstEntry + i * kEntrySize, kEntrySize));
  }
  return sector;
}

}  // namespace

fs::path simulated_disks_dir() { return app::machine_root() / "hardware" / "disks"; }

std::string format_simulated_disk(const SimulatedDisk& disk) {
  std::ostringstream out;
  out << "# simulated disk; attr: id flags current worst raw threshold; location and name are quoted\n"
      << "drive " << disk.drive << "\n"
      << "port " << disk.scsi_port << "\n"
      << "lun " << disk.scsi_logical_unit << "\n"
      << "target " << disk.scsi_target_id << "\n"
      << "model " << codepage::wide_to_utf8(disk.model) << "\n";
  // Location and name are omitted when absent and written quoted; model is written bare.
  if (disk.location) out << "location " << state_text::quote(codepage::wide_to_utf8(*disk.location)) << "\n";
  if (disk.friendly_name) out << "name " << state_text::quote(codepage::wide_to_utf8(*disk.friendly_name)) << "\n";
  std::string flags;
  for (const auto& [name, set] : flag_fields(disk)) {
    if (*set) flags += " " + std::string(name);
  }
  // The flags line appears only when at least one flag is set.
  if (!flags.empty()) out << "flags" << flags << "\n";
  for (const auto& a : disk.attributes) {
    out << "attr " << unsigned{a.id} << " 0x" << std::hex << a.flags << std::dec << " " << unsigned{a.current} << " "
        << unsigned{a.worst} << " 0x" << std::hex << a.raw << std::dec << " " << unsigned{a.threshold} << "\n";
  }
  return out.str();
}

// A repeated key overwrites the earlier value, except that flags accumulate and attr lines append.
std::optional<SimulatedDisk> parse_simulated_disk(std::string_view text, std::string& error) {
  SimulatedDisk disk;
  bool has_drive = false, has_port = false, has_lun = false, has_target = false;
  // Integer fields are capped at INT_MAX, so the cast to int cannot overflow.
  const auto int_max = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  const auto line = [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
    auto integer = [&](int& field, bool& seen) {
      const auto n = parse_number(value, int_max);
      if (!n) return false;
      field = static_cast<int>(*n);
      seen = true;
      return true;
    };
    // The value must unquote; otherwise the field stays unset and the line is reported.
    auto quoted = [&](std::optional<std::wstring>& field) {
      const auto text = state_text::unquote(value);
      if (text) field = codepage::utf8_to_wide(*text);
      return text.has_value();
    };
    if (key == "drive") {
      const auto n = parse_number(value, std::numeric_limits<unsigned>::max());
      if (!n) return "bad drive number '" + std::string(value) + "'";
      disk.drive = static_cast<unsigned>(*n);
      has_drive = true;
    } else if (key == "port") {
      if (!integer(disk.scsi_port, has_port)) return "bad port '" + std::string(value) + "'";
    } else if (key == "lun") {
      if (!integer(disk.scsi_logical_unit, has_lun)) return "bad lun '" + std::string(value) + "'";
    } else if (key == "target") {
      if (!integer(disk.scsi_target_id, has_target)) return "bad target '" + std::string(value) + "'";
    } else if (key == "model") {
      disk.model = codepage::utf8_to_wide(value);
    } else if (key == "location") {
      if (!quoted(disk.location)) return "bad location " + std::string(value) + " (a quoted text)";
    } else if (key == "name") {
      if (!quoted(disk.friendly_name)) return "bad name " + std::string(value) + " (a quoted text)";
    } else if (key == "flags") {
      const auto fields = flag_fields(disk);
      for (auto flag : split_words(value)) {
        const auto found = std::ranges::find_if(fields, [flag](const auto& field) { return field.first == flag; });
        if (found == fields.end()) return "unknown flag '" + std::string(flag) + "'";
        *found->second = true;
      }
    } else if (key == "attr") {
      const auto attribute = parse_attribute(value);
      if (!attribute) return "bad attribute '" + std::string(value) + "'";
      // Checked before appending, so the first attribute past the limit is rejected.
      if (disk.attributes.size() == kMaxSmartAttributes) return std::string("more than 30 attributes");
      disk.attributes.push_back(*attribute);
    } else {
      return "unknown key '" + std::string(key) + "'";
    }
    return std::nullopt;
  };
  if (!state_text::for_each_line(text, line, error)) return std::nullopt;
  // These four keys have no defaults, so a file without any one of them is refused.
  if (!has_drive || !has_port || !has_lun || !has_target) {
    error = "drive, port, lun and target are required";
    return std::nullopt;
  }
  return disk;
}

DWORD load_simulated_disk(unsigned drive, SimulatedDisk& out, std::string& error) {
  const auto text = state_text::read_file(disk_file(drive));
  // A missing or unreadable file gives kErrorFileNotFound, which load_simulated_disks skips
  // without an error message.
  if (!text) return kErrorFileNotFound;
  auto disk = parse_simulated_disk(*text, error);
  // A file must name its own drive: disk3.txt saying drive 4 is rejected, and the error is
  // prefixed with the file's path.
  if (disk && disk->drive != drive) error = "names drive " + std::to_string(disk->drive);
  if (!disk || disk->drive != drive) {
    error = disk_file(drive).string() + ": " + error;
    return kErrorInvalidParameter;
  }
  out = std::move(*disk);
  return kErrorSuccess;
}

std::vector<SimulatedDisk> load_simulated_disks(std::vector<std::string>* errors) {
  std::vector<unsigned> drives;
  std::error_code ec;
  // An iteration error stops the scan quietly; a missing folder yields no disks.
  for (fs::directory_iterator it(simulated_disks_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // At least one character must sit between "disk" and ".txt", so disk.txt is skipped.
    if (name.size() <= 8 || !name.starts_with("disk") || !name.ends_with(".txt")) continue;
    const auto drive = parse_number(std::string_view(name).substr(4, name.size() - 8), std::numeric_limits<unsigned>::max());
    // Rebuilding the name from the number rejects variants: disk03.txt parses to 3, but 3 maps to
    // disk3.txt, so it is skipped.
    if (drive && disk_file(static_cast<unsigned>(*drive)).filename() == name) drives.push_back(static_cast<unsigned>(*drive));
  }
  // Disks are loaded in numeric drive order, not directory order.
  std::ranges::sort(drives);
  std::vector<SimulatedDisk> disks;
  for (unsigned drive : drives) {
    SimulatedDisk disk;
    std::string error;
    // A disk that fails to load is left out; its message is kept only when errors is given and the
    // message is not empty.
    if (load_simulated_disk(drive, disk, error) == kErrorSuccess) disks.push_back(std::move(disk));
    else if (errors && !error.empty()) errors->push_back(std::move(error));
  }
  return disks;
}

DWORD save_simulated_disk(const SimulatedDisk& disk) {
  // Each text is one line of the file; a line break would change what the file says.
  if (!one_line(disk.model) || !one_line(disk.location.value_or(L"")) || !one_line(disk.friendly_name.value_or(L""))) {
    return kErrorInvalidParameter;
  }
  // replace_machine_file writes the whole file for disk.drive, replacing any earlier one.
  return replace_machine_file(disk_file(disk.drive), format_simulated_disk(disk));
}

DWORD remove_simulated_disk(unsigned drive) {
  std::error_code ec;
  if (fs::remove(disk_file(drive), ec)) return kErrorSuccess;
  // remove returns false with no error when the file did not exist, which maps to
  // kErrorFileNotFound.
  return ec ? error_from_errno(ec.value()) : kErrorFileNotFound;
}

std::array<BYTE, kSmartSectorSize> smart_data_sector(const SimulatedDisk& disk) {
  return build_sector(disk, [](const SmartAttribute& a, std::span<BYTE, kEntrySize> entry) {
    entry[0] = a.id;
    // Flags are stored little-endian: 0x0032 gives entry[1]=0x32 and entry[2]=0x00.
    entry[1] = static_cast<BYTE>(a.flags & 0xFF);
    entry[2] = static_cast<BYTE>(a.flags >> 8);
    entry[3] = a.current;
    entry[4] = a.worst;
    byte_order::store_le(&entry[5], a.raw, kRawBytes);
  });
}

std::array<BYTE, kSmartSectorSize> smart_threshold_sector(const SimulatedDisk& disk) {
  // The threshold sector carries only id and threshold; the other entry bytes stay zero.
  return build_sector(disk, [](const SmartAttribute& a, std::span<BYTE, kEntrySize> entry) {
    entry[0] = a.id;
    entry[1] = a.threshold;
  });
}

}  // namespace platform::disks

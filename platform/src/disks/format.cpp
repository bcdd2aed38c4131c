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

namespace fs = std::filesystem;

namespace platform::disks {
namespace {

constexpr WORD kSmartRevision = 0x0010;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kFirstEntry = 2;
constexpr std::size_t kRawBytes = 7;

fs::path disk_file(unsigned drive) { return simulated_disks_dir() / ("disk" + std::to_string(drive) + ".txt"); }

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Decimal, or hexadecimal with "0x"; nothing when it is not a number up to `max`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || value > max) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!(text = trim(text)).empty()) {
    const auto end = std::min(text.find_first_of(" \t"), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

std::optional<SmartAttribute> parse_attribute(std::string_view text) {
  const auto words = split_words(text);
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
  out << "# simulated disk; attr: id flags current worst raw threshold\n"
      << "drive " << disk.drive << "\n"
      << "port " << disk.scsi_port << "\n"
      << "lun " << disk.scsi_logical_unit << "\n"
      << "target " << disk.scsi_target_id << "\n"
      << "model " << codepage::wide_to_utf8(disk.model) << "\n";
  if (disk.smart_fails) out << "flags smart-fails\n";
  for (const auto& a : disk.attributes) {
    out << "attr " << unsigned{a.id} << " 0x" << std::hex << a.flags << std::dec << " " << unsigned{a.current} << " "
        << unsigned{a.worst} << " 0x" << std::hex << a.raw << std::dec << " " << unsigned{a.threshold} << "\n";
  }
  return out.str();
}

std::optional<SimulatedDisk> parse_simulated_disk(std::string_view text, std::string& error) {
  SimulatedDisk disk;
  bool has_drive = false, has_port = false, has_lun = false, has_target = false;
  const auto int_max = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  int line_number = 0;
  while (!text.empty()) {
    const auto eol = std::min(text.find('\n'), text.size());
    const std::string_view line = trim(text.substr(0, eol));
    text.remove_prefix(std::min(eol + 1, text.size()));
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    const auto key_end = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view key = line.substr(0, key_end);
    const std::string_view value = trim(line.substr(key_end));
    auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(line_number) + ": " + what;
      return std::nullopt;
    };
    auto integer = [&](int& field, bool& seen) {
      const auto n = parse_number(value, int_max);
      if (!n) return false;
      field = static_cast<int>(*n);
      seen = true;
      return true;
    };
    if (key == "drive") {
      const auto n = parse_number(value, std::numeric_limits<unsigned>::max());
      if (!n) return fail("bad drive number '" + std::string(value) + "'");
      disk.drive = static_cast<unsigned>(*n);
      has_drive = true;
    } else if (key == "port") {
      if (!integer(disk.scsi_port, has_port)) return fail("bad port '" + std::string(value) + "'");
    } else if (key == "lun") {
      if (!integer(disk.scsi_logical_unit, has_lun)) return fail("bad lun '" + std::string(value) + "'");
    } else if (key == "target") {
      if (!integer(disk.scsi_target_id, has_target)) return fail("bad target '" + std::string(value) + "'");
    } else if (key == "model") {
      disk.model = codepage::utf8_to_wide(value);
    } else if (key == "flags") {
      for (auto flag : split_words(value)) {
        if (flag != "smart-fails") return fail("unknown flag '" + std::string(flag) + "'");
        disk.smart_fails = true;
      }
    } else if (key == "attr") {
      const auto attribute = parse_attribute(value);
      if (!attribute) return fail("bad attribute '" + std::string(value) + "'");
      if (disk.attributes.size() == kMaxSmartAttributes) return fail("more than 30 attributes");
      disk.attributes.push_back(*attribute);
    } else {
      return fail("unknown key '" + std::string(key) + "'");
    }
  }
  if (!has_drive || !has_port || !has_lun || !has_target) {
    error = "drive, port, lun and target are required";
    return std::nullopt;
  }
  return disk;
}

DWORD load_simulated_disk(unsigned drive, SimulatedDisk& out, std::string& error) {
  std::ifstream in(disk_file(drive), std::ios::binary);
  if (!in) return kErrorFileNotFound;
  std::ostringstream text;
  text << in.rdbuf();
  auto disk = parse_simulated_disk(text.str(), error);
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
  for (fs::directory_iterator it(simulated_disks_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 8 || !name.starts_with("disk") || !name.ends_with(".txt")) continue;
    const auto drive = parse_number(std::string_view(name).substr(4, name.size() - 8), std::numeric_limits<unsigned>::max());
    if (drive && disk_file(static_cast<unsigned>(*drive)).filename() == name) drives.push_back(static_cast<unsigned>(*drive));
  }
  std::ranges::sort(drives);
  std::vector<SimulatedDisk> disks;
  for (unsigned drive : drives) {
    SimulatedDisk disk;
    std::string error;
    if (load_simulated_disk(drive, disk, error) == kErrorSuccess) disks.push_back(std::move(disk));
    else if (errors && !error.empty()) errors->push_back(std::move(error));
  }
  return disks;
}

DWORD save_simulated_disk(const SimulatedDisk& disk) {
  return replace_machine_file(disk_file(disk.drive), format_simulated_disk(disk));
}

DWORD remove_simulated_disk(unsigned drive) {
  std::error_code ec;
  if (fs::remove(disk_file(drive), ec)) return kErrorSuccess;
  return ec ? error_from_errno(ec.value()) : kErrorFileNotFound;
}

std::array<BYTE, kSmartSectorSize> smart_data_sector(const SimulatedDisk& disk) {
  return build_sector(disk, [](const SmartAttribute& a, std::span<BYTE, kEntrySize> entry) {
    entry[0] = a.id;
    entry[1] = static_cast<BYTE>(a.flags & 0xFF);
    entry[2] = static_cast<BYTE>(a.flags >> 8);
    entry[3] = a.current;
    entry[4] = a.worst;
    byte_order::store_le(&entry[5], a.raw, kRawBytes);
  });
}

std::array<BYTE, kSmartSectorSize> smart_threshold_sector(const SimulatedDisk& disk) {
  return build_sector(disk, [](const SmartAttribute& a, std::span<BYTE, kEntrySize> entry) {
    entry[0] = a.id;
    entry[1] = a.threshold;
  });
}

}  // namespace platform::disks

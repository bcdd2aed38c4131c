/*
 * Opens devices for writing by path. The "\\.\" or "\\?\" prefix is stripped, the rest is matched
 * without regard to case against a fixed table, and the matching entry's opener builds the device.
 */
#include "platform/devices.h"

#include <algorithm>
#include <cwctype>

#include "platform/beeper.h"

namespace platform::devices {
namespace {

using Opener = DWORD (*)(std::unique_ptr<Device>& out);

struct DeviceName {
  std::wstring_view name;
  Opener open;
};

constexpr DeviceName kDevices[] = {
    {L"BeepDev", [](std::unique_ptr<Device>& out) { return beeper::access().open(out); }},
};

bool equals_ignoring_case(std::wstring_view a, std::wstring_view b) {
  // std::ranges::equal also compares lengths, so a name that is only a prefix of a table entry
  // does not match.
  return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// "\\.\NAME" and "\\?\NAME" both name the device NAME.
std::wstring_view device_name(std::wstring_view path) {
  if (path.size() < 4 || path.substr(0, 2) != L"\\\\" || (path[2] != L'.' && path[2] != L'?') || path[3] != L'\\') {
    return {};
  }
  return path.substr(4);
}

}  // namespace

DWORD open_for_writing(std::wstring_view path, std::unique_ptr<Device>& out) {
  const std::wstring_view name = device_name(path);
  const auto found = std::ranges::find_if(kDevices, [&](const DeviceName& d) { return equals_ignoring_case(d.name, name); });
  // A path without the prefix, or with nothing after it, gives an empty name and fails as not
  // found.
  if (name.empty() || found == std::end(kDevices)) return kErrorFileNotFound;
  return found->open(out);
}

}  // namespace platform::devices

#pragma once
// Device paths ("\\.\NAME", "\\?\NAME") and what stands behind each on this machine: the one
// place that maps a device name to its stand-in, and the open device handle they all share.

#include <memory>
#include <span>
#include <string_view>

#include "platform/types.h"

namespace platform::devices {

// An open device; closed when destroyed.
class Device {
 public:
  virtual ~Device() = default;
  // Writes `data` as one request: kErrorSuccess with `written` set, or a system error code.
  virtual DWORD write(std::span<const BYTE> data, DWORD& written) = 0;
};

// Opens an existing device for writing, as an open with write access, write sharing and
// "open existing" does. Device names match case-insensitively; a name no device answers to, or
// a device the machine does not have, gives kErrorFileNotFound.
// Devices: "BeepDev" (the beeper, platform/beeper.h).
DWORD open_for_writing(std::wstring_view path, std::unique_ptr<Device>& out);

}  // namespace platform::devices

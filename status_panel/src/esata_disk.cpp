#include "status_panel/esata_disk.h"

#include <memory>
#include <optional>

#include "platform/disks.h"

namespace {

namespace disks = platform::disks;
using platform::DWORD;

const wchar_t* EsataLocationText(int busVariant) {
  switch (busVariant) {
    case 1:
    case 3:
      return L"Bus Number 1, Target Id 0, LUN 0";
    case 2:
      return L"Bus Number 0, Target Id 0, LUN 0";
    default:
      return nullptr;
  }
}

void SetError(DWORD* errorCode, DWORD value) {
  if (errorCode) *errorCode = value;
}

// The device list of present disks, walked from index 0 to the first device whose location text
// equals the variant's exactly. Each call makes and releases its own list.
class EsataDiskSearch {
 public:
  explicit EsataDiskSearch(int busVariant) : location_(EsataLocationText(busVariant)) {}

  // kErrorSuccess or the system error of making the list.
  DWORD Open() { return access_.present_devices(list_); }

  disks::DiskClassAccess& Access() { return access_; }

  // The next matching device's index and node; nothing when the listing ended, with `endError`
  // the error that ended it (ERROR_NO_MORE_ITEMS after the last device).
  std::optional<DWORD> NextMatch(DWORD& node, DWORD& endError) {
    for (;; ++next_) {
      endError = list_->device_at(next_, node);
      if (endError != platform::kErrorSuccess) return std::nullopt;
      // A device whose location cannot be read has none, and matches nothing.
      const auto location = list_->property(next_, disks::DeviceProperty::kLocationInformation);
      if (location_ && location && *location == location_) return next_++;
    }
  }

  std::wstring FriendlyName(DWORD index) {
    return list_->property(index, disks::DeviceProperty::kFriendlyName).value_or(std::wstring());
  }

 private:
  disks::DiskClassAccess& access_ = disks::disk_class_access();
  const wchar_t* location_;
  std::unique_ptr<disks::DiskDeviceList> list_;
  DWORD next_ = 0;
};

}  // namespace

int IsEsataDiskPresent(int busVariant, DWORD* errorCode, std::wstring* friendlyName) {
  SetError(errorCode, platform::kErrorSuccess);
  EsataDiskSearch search(busVariant);
  if (const DWORD rc = search.Open(); rc != platform::kErrorSuccess) {
    SetError(errorCode, rc);
    return 0;
  }
  DWORD node = 0, endError = 0;
  while (const auto index = search.NextMatch(node, endError)) {
    if (friendlyName) *friendlyName = search.FriendlyName(*index);
    DWORD status = 0, problem = 0;
    // The device was listed as present a moment ago; a status query that fails says nothing of a
    // hold for eject, so it counts as present.
    if (search.Access().node_status(node, status, problem) != disks::kCrSuccess) return 1;
    if (problem != disks::kCmProbHeldForEject) return 1;
  }
  if (endError != platform::kErrorNoMoreItems) SetError(errorCode, endError);
  return 0;
}

int EjectEsataDisk(int busVariant, std::wstring& friendlyName, DWORD* errorCode) {
  SetError(errorCode, platform::kErrorSuccess);
  friendlyName.clear();
  EsataDiskSearch search(busVariant);
  if (const DWORD rc = search.Open(); rc != platform::kErrorSuccess) {
    SetError(errorCode, rc);
    return kEsataEjectListFailed;
  }
  DWORD node = 0, endError = 0;
  if (const auto index = search.NextMatch(node, endError)) {
    friendlyName = search.FriendlyName(*index);
    return search.Access().request_eject(node) == disks::kCrSuccess ? kEsataEjectSucceeded : kEsataEjectRefused;
  }
  SetError(errorCode, endError);
  return endError == platform::kErrorNoMoreItems ? kEsataEjectNoDisk : kEsataEjectListFailed;
}

// The disk-drive query over the disks module: a locator, the one namespace, and its one query.
#include <algorithm>
#include <cwctype>

#include "platform/com.h"
#include "platform/disks.h"

namespace platform::com {
namespace {

// ranges::equal also compares lengths, so "WQL" matches "wql" but strings of different length
// never match.
bool equals_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// These are the only namespace, language and query this layer accepts, each compared without
// regard to case.
constexpr std::wstring_view kCimv2 = L"root\\cimv2";
constexpr std::wstring_view kQueryLanguage = L"WQL";
constexpr std::wstring_view kDiskDriveQuery = L"SELECT * FROM Win32_DiskDrive";

// One row has five named properties, read back through WbemClassObject::get.
WbemClassObject disk_drive_row(const disks::DiskDrive& drive) {
  return WbemClassObject({
      {L"SCSIPort", drive.scsi_port},
      {L"SCSILogicalUnit", drive.scsi_logical_unit},
      {L"SCSITargetId", drive.scsi_target_id},
      {L"DeviceID", drive.device_id},
      {L"Model", drive.model},
  });
}

}  // namespace

HRESULT WbemClassObject::get(std::wstring_view name, Variant& value) const {
  // The name lookup ignores case, and the first matching property wins.
  auto found = std::ranges::find_if(properties_, [&](const Property& p) { return equals_ignoring_case(p.name, name); });
  if (found == properties_.end()) return kWbemENotFound;
  value = found->value;
  return kSOk;
}

// Rows are moved out, so each is handed out once. Asking 3 rows for 2 twice gives kSOk with 2,
// then kSFalse with 1.
HRESULT WbemEnumerator::next(long /*timeout*/, DWORD count, std::vector<WbemClassObject>& out, DWORD& returned) {
  returned = 0;
  while (returned < count && position_ < rows_.size()) {
    out.push_back(std::move(rows_[position_++]));
    ++returned;
  }
  return returned == count ? kSOk : kSFalse;
}

HRESULT WbemServices::exec_query(std::wstring_view language, std::wstring_view query, long /*flags*/,
                                 std::unique_ptr<WbemEnumerator>& out) {
  if (!equals_ignoring_case(language, kQueryLanguage)) return kWbemEInvalidQueryType;
  if (!equals_ignoring_case(query, kDiskDriveQuery)) return kWbemEInvalidQuery;
  std::vector<WbemClassObject> rows;
  // The drives are read when the query runs; the enumerator keeps that snapshot.
  for (const auto& drive : disks::access().disk_drives()) rows.push_back(disk_drive_row(drive));
  out = std::make_unique<WbemEnumerator>(std::move(rows));
  return kSOk;
}

HRESULT WbemLocator::connect_server(std::wstring_view namespace_path, std::unique_ptr<WbemServices>& out) {
  if (!equals_ignoring_case(namespace_path, kCimv2)) return kWbemEInvalidNamespace;
  out = std::make_unique<WbemServices>();
  return kSOk;
}

HRESULT create_wbem_locator(std::unique_ptr<WbemLocator>& out) {
  if (initialize_count() == 0) return kCoENotInitialized;
  out = std::make_unique<WbemLocator>();
  return kSOk;
}

HRESULT set_proxy_blanket(WbemServices& services, const ProxyBlanket& blanket) {
  // The blanket is only stored; nothing in the queries reads it.
  services.blanket_ = blanket;
  return kSOk;
}

}  // namespace platform::com

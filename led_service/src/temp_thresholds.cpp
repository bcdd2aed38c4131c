/*
 * Overlays the CPU, system and disk temperature limits read from the registry on the values
 * already in the struct.
 */
#include "led_service/temp_thresholds.h"

#include <string_view>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"

using platform::DWORD;

namespace {

constexpr DWORD kMissing = 0xFFFFFFFF;

void ReadInto(const foundation::RegHandle& key, std::wstring_view name, DWORD& field) {
  const DWORD value = key.GetDWORD(name);
  // A missing value leaves the field as the caller filled it, so defaults set beforehand stand; a
  // stored 0xFFFFFFFF cannot be told apart from a missing value.
  if (value != kMissing) field = value;
}

}  // namespace

void ReadTempThresholds(TempThresholds& thresholds) {
  foundation::RegHandle key(foundation::MakerTree::LcdConfigKey.View());
  ReadInto(key, L"CpuTempWarn", thresholds.CpuTempWarn);
  ReadInto(key, L"CpuTempErr", thresholds.CpuTempErr);
  ReadInto(key, L"SystemTempWarn", thresholds.SystemTempWarn);
  ReadInto(key, L"SystemTempErr", thresholds.SystemTempErr);
  // The disk limits live under another key, so this switch must come after the four reads above.
  // EvaluateDisk uses TEMPParam as its warning limit and TEMPParam2 as its error limit.
  key.SetSubKey(foundation::MakerTree::TempChkKey.Current());
  ReadInto(key, L"TEMPParam", thresholds.TEMPParam);
  ReadInto(key, L"TEMPParam2", thresholds.TEMPParam2);
}

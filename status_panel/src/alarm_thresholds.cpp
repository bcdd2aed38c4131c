/*
 * Fills an AlarmThresholds from the registry. The CPU and system temperature and fan limits come
 * from the LCD configuration key, or from its Tamblor LED subkey when the product's ModelInfo has
 * the LED model bit. The two TEMPParam values come from the temperature check key. A value that
 * cannot be read leaves its field as the caller set it, except where a fallback is given.
 */
#include "status_panel/alarm_thresholds.h"

#include <optional>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"

namespace status_panel {
namespace {

constexpr DWORD kMissing = 0xFFFFFFFF;
constexpr DWORD kTamblorLedModelBit = 0x40000;
constexpr DWORD kLowTempWarn = 80;
constexpr DWORD kLowTempErr = 85;

// A value that reads replaces the field; a missing one leaves it or puts `fallback` in its place.
void Take(DWORD value, DWORD& field, std::optional<DWORD> fallback = std::nullopt) {
  if (value != kMissing) field = value;
  else if (fallback) field = *fallback;
}

}  // namespace

void ReadAlarmThresholds(AlarmThresholds* thresholds) {
  // A null pointer is ignored and nothing is read.
  if (!thresholds) return;
  AlarmThresholds& t = *thresholds;
  const bool isOrvika = foundation::RegHandle::IsOrvikaModel();

  foundation::RegHandle limits(foundation::MakerTree::LcdConfigKey.View());
  const DWORD modelInfo = foundation::RegHandle::ReadDWORD(
      foundation::HKEY_LOCAL_MACHINE, foundation::MakerTree::ProductKey.Choose(isOrvika), L"", L"ModelInfo");
  // The missing marker 0xFFFFFFFF has this bit set too, so it is excluded first; a product without
  // ModelInfo counts as no LED model.
  const bool tamblorLed = modelInfo != kMissing && (modelInfo & kTamblorLedModelBit) != 0;
  if (tamblorLed) limits.SetSubKey(foundation::MakerTree::TamblorLedConfigKey.View());
  // On LED models lowWarn is 80 and lowErr 85; otherwise both are empty, so fields that take them
  // stay unchanged when their value is missing.
  const std::optional<DWORD> lowWarn = tamblorLed ? std::optional<DWORD>(kLowTempWarn) : std::nullopt;
  const std::optional<DWORD> lowErr = tamblorLed ? std::optional<DWORD>(kLowTempErr) : std::nullopt;

  Take(limits.GetDWORD(L"CpuTempWarn"), t.CpuTempWarn, lowWarn);
  Take(limits.GetDWORD(L"CpuTempErr"), t.CpuTempErr, lowErr);
  Take(limits.GetDWORD(L"CpuFanWarn"), t.CpuFanWarn);
  Take(limits.GetDWORD(L"CpuFanErr"), t.CpuFanErr);
  Take(limits.GetDWORD(L"CPUFanFullSpeedTemp"), t.CPUFanFullSpeedTemp);
  Take(limits.GetDWORD(L"SystemTempWarn"), t.SystemTempWarn, lowWarn);
  Take(limits.GetDWORD(L"SystemTempErr"), t.SystemTempErr, kLowTempErr);
  Take(limits.GetDWORD(L"SysFanWarn"), t.SysFanWarn);
  Take(limits.GetDWORD(L"SysFanErr"), t.SysFanErr);

  const foundation::RegHandle tempChk(foundation::MakerTree::TempChkKey.Choose(isOrvika));
  Take(tempChk.GetDWORD(L"TEMPParam"), t.TEMPParam);
  Take(tempChk.GetDWORD(L"TEMPParam2"), t.TEMPParam2);
}

}  // namespace status_panel

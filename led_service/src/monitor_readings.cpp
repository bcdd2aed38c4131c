/*
 * Gathers the raw inputs of a monitoring pass. It reads two temperatures and two back-panel pin
 * states through the board library, and takes two results that sibling services leave in the
 * registry. When a read fails, the field keeps the value it had when the result struct was built.
 */
#include "led_service/monitor_readings.h"

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "led_service/qm7_led_ctrl.h"
#include "led_service/status_codes.h"

using platform::BYTE;
using platform::DWORD;
namespace sc = status_code;

namespace {

constexpr int kBackPanelTemperaturePin = 72;
constexpr int kBackPanelFanPin = 73;
constexpr BYTE kSensorOk = 1;
constexpr BYTE kSensorFault = 0;

constexpr DWORD kBackupFailed = 2;
constexpr DWORD kDriveLetterBits = 0x00FFFFFF;

// A sensor pin's code: normal at level 1, error at level 0, `notRead` for anything else.
DWORD SensorCode(int pin, DWORD normal, DWORD error, DWORD notRead) {
  BYTE level = 0;
  // PinRead returns 0 when no board library is bound, so an unbound board reports every pin as not
  // read.
  if (!PinRead(pin, &level)) return notRead;
  if (level == kSensorOk) return normal;
  if (level == kSensorFault) return error;
  return notRead;
}

}  // namespace

BoardReadings ReadBoardSensors() {
  BoardReadings readings;
  // One byte serves both reads; a status is set to normal only when its own read succeeds.
  BYTE celsius = 0;
  if (ReadCpuTemperature(&celsius)) {
    readings.CpuTemp = celsius;
    readings.CpuTempStatus = sc::kCpuTempNormal;
  }
  if (ReadSystemTemperature(&celsius)) {
    readings.SystemTemp = celsius;
    readings.SystemTempStatus = sc::kSystemTempNormal;
  }
  readings.BackPanelTempStatus = SensorCode(kBackPanelTemperaturePin, sc::kBackPanelTempNormal,
                                            sc::kBackPanelTempError, sc::kBackPanelTempNotRead);
  readings.BackPanelFanStatus =
      SensorCode(kBackPanelFanPin, sc::kBackPanelFanNormal, sc::kBackPanelFanError, sc::kBackPanelFanNotRead);
  return readings;
}

SiblingResults ReadSiblingResults() {
  // The model chooses which of each key's two paths is read.
  const bool orvika = foundation::RegHandle::IsOrvikaModel();
  const auto read = [](std::wstring_view key, std::wstring_view name) {
    return foundation::RegHandle::ReadDWORD(foundation::HKEY_LOCAL_MACHINE, key, L"", name);
  };
  SiblingResults results;
  // Only the value 2 marks the backup as failed; any other value, a missing one included, leaves
  // the default.
  if (read(foundation::MakerTree::OskabelKey.Choose(orvika), L"BackupStatus") == kBackupFailed) {
    results.BackupStatus = sc::kBackupError;
  }
  const DWORD warnDrive = read(foundation::MakerTree::DiskCapaKey.Choose(orvika), L"WarnDrive");
  // The missing value is excluded explicitly because its set bits would pass the mask. 0x4 gives a
  // warning, while 0x01000000 has no bit in the low 24 and gives none.
  if (warnDrive != sc::kMissing && (warnDrive & kDriveLetterBits)) results.DiskCapaStatus = sc::kDiskCapaWarning;
  return results;
}

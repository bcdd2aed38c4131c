// RefreshStatus: the registry, the drives and the eSATA port into the main dialog's labels and lists.
#include <array>
#include <limits>

#include "foundation/maker_tree.h"
#include "foundation/reg_handle.h"
#include "status_panel/alarm_thresholds.h"
#include "status_panel/control_text_colors.h"
#include "status_panel/disk_capacity.h"
#include "status_panel/esata_disk.h"
#include "status_panel/marrowick_dlg_2bay.h"
#include "status_panel/model_kind.h"
#include "status_panel/panel_keys.h"
#include "status_panel/resources.h"
#include "status_panel/status_rows.h"
#include "wide_format.h"

namespace status_panel {
namespace {

namespace tree = foundation::MakerTree;
using foundation::HKEY_LOCAL_MACHINE;
using foundation::RegHandle;

// Count cells show a reading equal to this all-ones value as a dash.
constexpr DWORD kMissing = 0xFFFFFFFF;
// Free-space threshold in percent. It is used, and written back, when the stored threshold is
// below 1 or above 30.
constexpr DWORD kDefaultFreeThreshold = 30;
// Binary gigabytes: 1 GB shown here is 1073741824 bytes.
constexpr double kGigabyte = 1024.0 * 1024.0 * 1024.0;
// Slot n fills the label kDiskLabels[n].
constexpr std::array<int, 4> kDiskLabels = {IDC_DISK1, IDC_DISK2, IDC_DISK3, IDC_DISK4};

// Check groups of the sensor codes.
constexpr DWORD kCpuTempGroup = 11;
// A sensor code for group g is g*1000 plus 400, 500 or 600; for example, 12500 marks a CPU fan
// hardware error.
constexpr DWORD kCpuFanGroup = 12;
constexpr DWORD kSystemTempGroup = 13;
constexpr DWORD kSysFanGroup = 14;
constexpr DWORD kBackPanelTempGroup = 15;
constexpr DWORD kBackPanelFanGroup = 16;

// One snapshot of the monitor's values from the model's config key, read once per refresh.
struct MonitorValues {
  DWORD CpuFan, CpuTemp, SystemTemp, SysFan, SystemStatus;
  DWORD CpuFanStatus, CpuTempStatus, SystemTempStatus, SysFanStatus, SystemTempBpStatus, SystemFanBpStatus;
};

// What the refresh reads of one disk; the SMART and temperature status stay unknown here.
struct DiskValues {
  DWORD temperature, attribute5, attribute5Current, attribute5Threshold, attributeC5, attributeC6;
};

MonitorValues ReadMonitorValues(const RegHandle& config) {
  MonitorValues v{};
  v.CpuFan = config.GetDWORD(L"CpuFan");
  v.CpuTemp = config.GetDWORD(L"CpuTemp");
  v.SystemTemp = config.GetDWORD(L"SystemTemp");
  v.SysFan = config.GetDWORD(L"SysFan");
  v.SystemStatus = config.GetDWORD(L"SystemStatus");
  v.CpuFanStatus = config.GetDWORD(L"CpuFanStatus");
  v.CpuTempStatus = config.GetDWORD(L"CpuTempStatus");
  v.SystemTempStatus = config.GetDWORD(L"SystemTempStatus");
  v.SysFanStatus = config.GetDWORD(L"SysFanStatus");
  v.SystemTempBpStatus = config.GetDWORD(L"SystemTempBpStatus");
  v.SystemFanBpStatus = config.GetDWORD(L"SystemFanBpStatus");
  return v;
}

// The value names carry the slot number: slot 1 reads HDDTemp_1, HDD05_1 and so on.
DiskValues ReadDiskValues(const RegHandle& config, int slot) {
  auto read = [&](const wchar_t* prefix) { return config.GetDWORD(FormatText(L"%ls%d", prefix, slot)); };
  return {read(L"HDDTemp_"), read(L"HDD05_"), read(L"HDD05CU_"), read(L"HDD05TH_"), read(L"HDDC5_"), read(L"HDDC6_")};
}

// The stored SYSTEMTIME, zero-filled where it cannot be read.
std::array<std::uint16_t, 8> ReadSystemTime(std::wstring_view key, std::wstring_view name) {
  std::array<std::uint16_t, 8> st{};
  DWORD size = sizeof st;
  // The read's result is not checked; the array starts zero-filled for the case where nothing is
  // written.
  RegHandle::ReadValue(HKEY_LOCAL_MACHINE, key, name, st.data(), &size);
  return st;
}

// The whole part of a free share as an unsigned number; a share that is no number (a drive of
// size 0) counts as 0, one beyond the range as the largest.
DWORD WholePercent(double share) {
  // Written as a negated comparison so that NaN, which fails every comparison, also lands here,
  // along with negative shares.
  if (!(share >= 0)) return 0;
  if (share >= static_cast<double>(std::numeric_limits<DWORD>::max())) return std::numeric_limits<DWORD>::max();
  // Truncates rather than rounds: 12.9 gives 12.
  return static_cast<DWORD>(share);
}

// Any other value prints as a signed int.
std::wstring CountCell(DWORD value) { return value == kMissing ? L"-" : FormatText(L"%d", static_cast<int>(value)); }

}  // namespace

// Reads everything afresh on each call and rebuilds both lists. The alarm flag collects the rows
// passed through show plus the SMART temperatures, and it decides whether step 10 enables the
// alarm stop.
void CMarrowickDlg2Bay::RefreshStatus() {
  bool alarm = false;
  // Each label's colour is decided afresh: reset first, then set by what it shows.
  auto show = [&](int id, std::wstring& member, const RowView& row) {
    member = row.text;
    SetControlTextColor(id, row.color);
    alarm = alarm || row.alarm;
  };

  // 1, 2: the monitor's values and the disks' SMART values.
  const RegHandle config(ConfigKeyOfKind(m_modelKind));
  const MonitorValues v = ReadMonitorValues(config);
  // Kinds 3 and 4 read two slots. The remaining entries of disks stay zero and are never shown.
  const int diskCount = DiskCountOfKind(m_modelKind);
  std::array<DiskValues, 4> disks{};
  for (int slot = 0; slot < diskCount; ++slot) disks[slot] = ReadDiskValues(config, slot);

  // 3: the limits.
  AlarmThresholds limits;
  ReadAlarmThresholds(&limits);

  // 4: the last backup.
  const bool isOrvika = RegHandle::IsOrvikaModel();
  SetControlTextColor(IDC_BACKUP, platform::ui::window_text_color());
  const std::wstring_view oskabel = tree::OskabelKey.Choose(isOrvika);
  // Status 1 shows the last success time. Status 2 shows the last failure time with a failure
  // mark, in error colour, and raises the alarm. Any other value shows なし.
  switch (RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, oskabel, L"", L"BackupStatus")) {
    case 1: show(IDC_BACKUP, m_backupText, {BackupDateText(ReadSystemTime(oskabel, L"LastBackupSuccess"))}); break;
    case 2:
      show(IDC_BACKUP, m_backupText,
           {BackupDateText(ReadSystemTime(oskabel, L"LastBackupFailed")) + L" 【失敗】", kColorError, true});
      break;
    default: show(IDC_BACKUP, m_backupText, {L"なし"}); break;
  }

  // 5: the four sensor rows.
  const RowView cpuTemp = DecodeSensorCode(
      v.CpuTempStatus, kCpuTempGroup, JudgeTemperature(v.CpuTemp, limits.CpuTempWarn, limits.CpuTempErr));
  show(IDC_CPU_TEMP, m_cpuTempText, cpuTemp);
  if (m_modelKind == 5 || m_modelKind == 6) {
    const RowView chipset = JudgeTemperature(v.SystemTemp, limits.SystemTempWarn, limits.SystemTempErr);
    // Only the 600 code, 13600, overrides the chipset row; 13400 and 13500 fall through to the
    // judged temperature.
    show(IDC_HW_ROW2, m_hwRow2Text,
         v.SystemTempStatus == kSystemTempGroup * 1000 + 600 ? DecodeSensorCode(v.SystemTempStatus, kSystemTempGroup, {})
                                                              : chipset);
    // Back-panel codes: 16100 is normal and 16300 is an error for the fan row; the temperature row
    // uses 15100 and 15300.
    show(IDC_HW_ROW3, m_hwRow3Text, BackPanelRow(v.SystemFanBpStatus, kBackPanelFanGroup));
    show(IDC_HW_ROW4, m_hwRow4Text, BackPanelRow(v.SystemTempBpStatus, kBackPanelTempGroup));
  } else {
    // Kinds 1 to 3 leave the CPU fan alone while the CPU is cooler than the full-speed temperature.
    const bool judgeCpuFan = m_modelKind == 4 || v.CpuTemp >= limits.CPUFanFullSpeedTemp;
    const RowView cpuFan = judgeCpuFan ? JudgeFan(v.CpuFan, limits.CpuFanWarn, limits.CpuFanErr)
                                       : RowView{FormatText(L"%d 回転", static_cast<int>(v.CpuFan))};
    // A CPU fan code of 12400, 12500 or 12600 replaces the judged or plain fan row.
    show(IDC_HW_ROW2, m_hwRow2Text, DecodeSensorCode(v.CpuFanStatus, kCpuFanGroup, cpuFan));
    show(IDC_HW_ROW3, m_hwRow3Text,
         DecodeSensorCode(v.SystemTempStatus, kSystemTempGroup,
                          JudgeTemperature(v.SystemTemp, limits.SystemTempWarn, limits.SystemTempErr)));
    show(IDC_HW_ROW4, m_hwRow4Text,
         DecodeSensorCode(v.SysFanStatus, kSysFanGroup, JudgeFan(v.SysFan, limits.SysFanWarn, limits.SysFanErr)));
  }

  // 6, 7: the RAID row and the disk labels.
  const RegHandle wendrick(tree::WendrickKey.Choose(isOrvika));
  const DWORD raidInfo = wendrick.GetDWORD(L"SRaidInfo");
  const DWORD diskInfo = wendrick.GetDWORD(L"DiskInfo");
  const DWORD volumeInfo = wendrick.GetDWORD(L"VolumeInfo");
  const DWORD detachInfo = wendrick.GetDWORD(L"DetachInfo");
  show(IDC_RAID, m_raidText, RaidRow(raidInfo));
  // Shown numbers start at 1 on machines IsOrvikaModel reports and at 0 otherwise, so slot 0 shows
  // as HDD1 or as HDD0.
  const int firstShownNumber = isOrvika ? 1 : 0;
  for (int slot = 0; slot < static_cast<int>(kDiskLabels.size()); ++slot) {
    platform::ui::Control label = item(kDiskLabels[slot]);
    // Labels past the disk count are blanked; on kinds 3 and 4 these are the third and fourth
    // labels.
    if (slot >= diskCount) {
      label.set_text(L"");
      continue;
    }
    // Disk labels set their colour and text directly and do not feed the alarm.
    const RowView row = DiskLabel(slot, slot + firstShownNumber, raidInfo, diskInfo, volumeInfo, detachInfo);
    SetControlTextColor(kDiskLabels[slot], row.color);
    label.set_text(row.text);
  }

  // 8: the drives' free space, each against its own threshold.
  const std::wstring_view diskCapa = tree::DiskCapaKey.Choose(isOrvika);
  // SearchDrive is a bit set over drives; only drives whose DriveBit is in it can get the warning
  // mark.
  const DWORD searchDrive = RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, diskCapa, L"", L"SearchDrive");
  DiskCapacity capacity;
  capacity.Refresh();
  // Cleared and refilled on each refresh, so a drive that is gone loses its row.
  m_capacityList.delete_all_items();
  int row = 0;
  for (const DriveSpaceInfo& drive : capacity.Drives()) {
    const double freeBytes = static_cast<double>(drive.TotalFreeBytes);
    const double totalBytes = static_cast<double>(drive.TotalBytes);
    // Percent free: 50 GB free of 200 GB gives 25.
    const double freeShare = freeBytes * 100 / totalBytes;
    const std::wstring thresholdName = FormatText(L"DiskCapacity%lc", static_cast<wint_t>(drive.DriveLetter));
    DWORD threshold = RegHandle::ReadDWORD(HKEY_LOCAL_MACHINE, diskCapa, L"", thresholdName);
    // A stored threshold outside 1 to 30 is replaced by 30 and written back, so the next refresh
    // reads 30; a stored 45 becomes 30.
    if (threshold < 1 || threshold > kDefaultFreeThreshold) {
      threshold = kDefaultFreeThreshold;
      RegHandle::WriteDWORD(HKEY_LOCAL_MACHINE, diskCapa, L"", thresholdName, threshold);
    }
    std::wstring freeText = FormatText(L"%.2f GB", freeBytes / kGigabyte);
    // With a threshold of 30, a drive 30.8% free truncates to 30 and warns; one 31.0% free does
    // not.
    if ((searchDrive & drive.DriveBit) && WholePercent(freeShare) <= threshold) freeText += kWarningMark;

    // Column 0 stays empty; the drive's text starts at column 1.
    m_capacityList.insert_item(row, L"");
    m_capacityList.set_item_text(row, 1, FormatText(L"%lc:", static_cast<wint_t>(drive.DriveLetter)));
    m_capacityList.set_item_text(row, 2, freeText);
    // Adding 0.005 before the two-place format pushes the total up: 931.512 GB shows as 931.52.
    m_capacityList.set_item_text(row, 3, FormatText(L"%.2f GB", totalBytes / kGigabyte + 0.005));
    // The used share, as the complement of the free share.
    m_capacityList.set_item_text(row, 4, FormatText(L"%.2f %%", 100 - freeShare));
    ++row;
  }

  // 9: the disks' SMART values, one row per slot.
  m_smartList.delete_all_items();
  // One row per slot up to the disk count, shown as HDD plus the same shown number as the labels.
  for (int slot = 0; slot < diskCount; ++slot) {
    const DiskValues& disk = disks[slot];
    const RowView temperature = DiskTemperatureCell(disk.temperature, limits.TEMPParam, limits.TEMPParam2);
    // Only the temperature cell can raise the alarm; the count cells never do.
    alarm = alarm || temperature.alarm;
    m_smartList.insert_item(slot, L"");
    m_smartList.set_item_text(slot, 1, FormatText(L"HDD%d", slot + firstShownNumber));
    m_smartList.set_item_text(slot, 2, temperature.text);
    // The attribute 5, C5 and C6 counts, each shown as a dash when missing.
    m_smartList.set_item_text(slot, 3, CountCell(disk.attribute5));
    m_smartList.set_item_text(slot, 4, CountCell(disk.attributeC5));
    m_smartList.set_item_text(slot, 5, CountCell(disk.attributeC6));
  }

  // 10: an alarm the user has not stopped offers the alarm stop.
  if (alarm && RegHandle(SnoozeKey()).GetDWORD(L"LedSnoozeType") != 1) item(IDC_STOP_ALARM).enable(true);

  // 11: the system status.
  show(IDC_STATUS, m_statusText, SystemStatusRow(v.SystemStatus));

  // 12: the eSATA port.
  if (m_modelKind == 5 || m_modelKind == 6) {
    // Only kinds 5 and 6 probe the port, and the remove button is enabled only when the probe
    // answers 1.
    const bool present = IsEsataDiskPresent(kEsataBusVariant) == 1;
    m_esataText = present ? L"接続されています。" : L"接続されていません。";
    item(IDC_REMOVE).enable(present);
  } else {
    // Other kinds show no information and keep the remove button disabled.
    m_esataText = L"情報なし";
    item(IDC_REMOVE).enable(false);
  }

  // 13: the bound labels all at once.
  update_data(false);
}

}  // namespace status_panel

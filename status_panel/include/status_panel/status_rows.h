#pragma once
// The rules that turn one reading or code into what a row of the main dialog shows: its text with
// the severity mark, its colour and whether it counts as an alarm.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "platform/ui.h"

namespace status_panel {

using platform::DWORD;
using platform::ui::ColorRef;

inline constexpr std::wstring_view kWarningMark = L" 【警告】";
inline constexpr std::wstring_view kErrorMark = L" 【エラー】";

// A mark goes with its colour; the window-text colour is read when a row is made.
struct RowView {
  std::wstring text;
  ColorRef color = platform::ui::window_text_color();
  bool alarm = false;
};

// A reading against its limits as unsigned numbers (a missing reading, -1, is above all), shown
// signed. Temperatures: at or above `error` red with the alarm, else at or above `warning`
// orange. Fan speeds: at or below `error` red with the alarm, else at or below `warning` orange.
RowView JudgeTemperature(DWORD reading, DWORD warning, DWORD error);
RowView JudgeFan(DWORD speed, DWORD warning, DWORD error);

// A sensor row of check group `group`: the codes G400, G500 and G600 have texts of their own,
// any other code shows `judged`.
RowView DecodeSensorCode(DWORD code, DWORD group, const RowView& judged);

// A back-panel sensor of group `group`: G100 normal, G300 an error (red, no alarm), else no information.
RowView BackPanelRow(DWORD code, DWORD group);

// The RAID row by the first of the bits 0x1, 0x2, 0x4, 0x8 set in SRaidInfo.
RowView RaidRow(DWORD raidInfo);

// The label of disk slot `slot`, shown with the number `shownNumber`.
RowView DiskLabel(int slot, int shownNumber, DWORD raidInfo, DWORD diskInfo, DWORD volumeInfo, DWORD detachInfo);

// SystemStatus as a bare level.
RowView SystemStatusRow(DWORD level);

// A disk temperature of the SMART list: "-" when missing, else marked against TEMPParam/TEMPParam2.
RowView DiskTemperatureCell(DWORD temperature, DWORD warning, DWORD error);

// A SYSTEMTIME (year, month, day of week, day, hour, minute, second, milliseconds) as a local
// time; a year before 1900 stands for the time value 0; the local time formatted "%Y/%m/%d %H:%M", empty when it cannot be formed.
std::wstring BackupDateText(const std::array<std::uint16_t, 8>& systemTime);

}  // namespace status_panel

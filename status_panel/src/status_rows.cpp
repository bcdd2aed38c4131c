/*
 * Turns raw readings and status codes into RowView values, each a text, a colour and an alarm
 * flag, for the refresh to show. Temperatures and fan speeds are judged against warning and error
 * limits. Sensor codes of the form group*1000+N take precedence over a judged row. RAID, disk,
 * system and backup values map to fixed texts. Marked and Plain build the marked rows and the
 * uncoloured rows.
 */
#include "status_panel/status_rows.h"

#include <ctime>

#include "status_panel/control_text_colors.h"
#include "wide_format.h"

namespace status_panel {
namespace {

constexpr DWORD kMissing = 0xFFFFFFFF;

RowView Marked(std::wstring text, std::wstring_view mark, ColorRef color, bool alarm) {
  return {text.append(mark), color, alarm};
}

RowView Plain(std::wstring text) { return {std::move(text)}; }

// Inclusive at both ends.
bool InRange(unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; }

}  // namespace

// Error is checked first, so it wins when the limits overlap: 60 with warning 50 and error 55
// gives the error mark and the alarm. A warning never raises the alarm.
RowView JudgeTemperature(DWORD reading, DWORD warning, DWORD error) {
  std::wstring text = FormatText(L"%d ℃", static_cast<int>(reading));
  if (reading >= error) return Marked(std::move(text), kErrorMark, kColorError, true);
  if (reading >= warning) return Marked(std::move(text), kWarningMark, kColorWarning, false);
  return Plain(std::move(text));
}

RowView JudgeFan(DWORD speed, DWORD warning, DWORD error) {
  std::wstring text = FormatText(L"%d 回転", static_cast<int>(speed));
  // Fans are judged from below: with warning 1000 and error 500, a speed of 400 is an error, 800 a
  // warning and 1200 plain.
  if (speed <= error) return Marked(std::move(text), kErrorMark, kColorError, true);
  if (speed <= warning) return Marked(std::move(text), kWarningMark, kColorWarning, false);
  return Plain(std::move(text));
}

// Example for group 11: 11400 means no information, 11500 a hardware error and 11600 a failed
// read; none of these raises the alarm. Any other code returns judged unchanged.
RowView DecodeSensorCode(DWORD code, DWORD group, const RowView& judged) {
  if (code == group * 1000 + 400) return Plain(L"情報なし");
  if (code == group * 1000 + 500) return Marked(L"H/Wエラー", kErrorMark, kColorError, false);
  if (code == group * 1000 + 600) return Marked(L"取得失敗", kWarningMark, kColorWarning, false);
  return judged;
}

RowView BackPanelRow(DWORD code, DWORD group) {
  if (code == group * 1000 + 100) return Plain(L"正常");
  if (code == group * 1000 + 300) return {L"エラー", kColorError, false};
  return Plain(L"情報なし");
}

// The bits are checked from 0x1 upward and the first set bit decides, so 0x3 reads 正常. Only the
// error bit 0x2 and the waiting bit 0x8 raise the alarm.
RowView RaidRow(DWORD raidInfo) {
  if (raidInfo & 0x1) return Plain(L"正常");
  if (raidInfo & 0x2) return {L"エラー", kColorError, true};
  if (raidInfo & 0x4) return Plain(L"修復中");
  if (raidInfo & 0x8) return {L"修復待ち", kColorWarning, true};
  return Plain(L"情報なし");
}

RowView DiskLabel(int slot, int shownNumber, DWORD raidInfo, DWORD diskInfo, DWORD volumeInfo, DWORD detachInfo) {
  // The per-slot failure bit in raidInfo is 0x20 shifted left by 4 per slot: 0x20, 0x200, 0x2000,
  // 0x20000. It wins over the rest; a missing disk or volume bit then gives －, and a detach bit
  // gives ×.
  const DWORD bit = DWORD{1} << slot;
  const RowView failed{FormatText(L"HDD%d: ×", shownNumber), kColorError, false};
  if (raidInfo & (DWORD{0x20} << (4 * slot))) return failed;
  if (!(diskInfo & bit) || !(volumeInfo & bit)) return Plain(FormatText(L"HDD%d: －", shownNumber));
  if (detachInfo & bit) return failed;
  return Plain(FormatText(L"HDD%d: ○", shownNumber));
}

RowView SystemStatusRow(DWORD level) {
  switch (level) {
    case 100: return Plain(L"正常");
    case 200: return {L"警告あり", kColorWarning, false};
    case 300: return {L"エラーあり", kColorError, false};
    default: return Plain(L"情報なし");
  }
}

RowView DiskTemperatureCell(DWORD temperature, DWORD warning, DWORD error) {
  // A missing reading shows a plain dash, with no colour and no alarm.
  if (temperature == kMissing) return Plain(L"-");
  return JudgeTemperature(temperature, warning, error);
}

// A date the system could not turn into a time value (out-of-range fields) shows empty.
std::wstring BackupDateText(const std::array<std::uint16_t, 8>& st) {
  const auto [year, month, dayOfWeek, day, hour, minute, second, milliseconds] = st;
  std::time_t value = 0;
  // A year below 1900, as in a zero-filled value, skips the conversion and shows time value 0 in
  // local time.
  if (year >= 1900) {
    // The fields are checked before mktime, which would otherwise normalize values such as month
    // 13 into a different date.
    if (!InRange(month, 1, 12) || !InRange(day, 1, 31) || hour > 23 || minute > 59 || second > 59) return {};
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime decide whether daylight saving time applies.
    local.tm_isdst = -1;
    value = std::mktime(&local);
    if (value == static_cast<std::time_t>(-1)) return {};
  }
  std::tm shown{};
  if (!::localtime_r(&value, &shown)) return {};
  wchar_t text[64];
  // wcsftime returns 0 when the text does not fit, which gives an empty string.
  const std::size_t length = std::wcsftime(text, std::size(text), L"%Y/%m/%d %H:%M", &shown);
  return std::wstring(text, length);
}

}  // namespace status_panel

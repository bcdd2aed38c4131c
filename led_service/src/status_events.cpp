/*
 * Maps status codes to event-log rows and writes them. FindStatusEvent picks the row of a code,
 * and FormatEventText fills the row's %d and %s places from the given arguments. ReportStatusEvent
 * hands the text to ReportFenloweEvent, which writes it under the fixed source name with the row's
 * type and event id. A code with no row is never logged.
 */
#include "led_service/status_events.h"

#include <algorithm>
#include <array>

#include "platform/eventlog.h"

using platform::DWORD;
namespace eventlog = platform::eventlog;

namespace {

constexpr platform::WORD kInfo = eventlog::kInformationType;
constexpr platform::WORD kWarn = eventlog::kWarningType;
constexpr platform::WORD kErr = eventlog::kErrorType;

// 11500 and 13500 are logged under the ids of 11300 and 13300.
constexpr std::array<StatusEvent, 24> kStatusEvents{{
    {11100, kInfo, 0x40002B5C, L"CPU 温度ステータスを「正常」へ移行しました (CPU温度 = %d℃)"},
    {11200, kWarn, 0x80002BC0, L"CPU 温度ステータスを「警告」へ移行しました (CPU温度 = %d℃)"},
    {11300, kErr, 0xC0002C24, L"CPU 温度ステータスを「エラー」へ移行しました (CPU温度 = %d℃)"},
    {11500, kErr, 0xC0002C24, L"CPU 温度ステータスを「エラー」へ移行しました (ハードエラー)"},
    {13100, kInfo, 0x4000332C, L"システム 温度ステータスを「正常」へ移行しました (システム温度 = %d℃)"},
    {13200, kWarn, 0x80003390, L"システム 温度ステータスを「警告」へ移行しました (システム温度 = %d℃)"},
    {13300, kErr, 0xC00033F4, L"システム 温度ステータスを「エラー」へ移行しました (システム温度 = %d℃)"},
    {13500, kErr, 0xC00033F4, L"システム 温度ステータスを「エラー」へ移行しました (ハードエラー)"},
    {16100, kInfo, 0x40003EE4, L"バックパネルファンステータスを「正常」へ移行しました"},
    {16300, kErr, 0xC0003FAC, L"バックパネルファンステータスを「エラー」へ移行しました"},
    {15100, kInfo, 0x40003AFC, L"バックパネル温度ステータスを「正常」へ移行しました"},
    {15300, kErr, 0xC0003BC4, L"バックパネル温度ステータスを「エラー」へ移行しました"},
    {21100, kInfo, 0x4000526C, L"HDD 温度ステータスを「正常」へ移行しました (HDD%d温度 = %d℃)"},
    {21200, kWarn, 0x800052D0, L"HDD 温度ステータスを「警告」へ移行しました (HDD%d温度 = %d℃)"},
    {21300, kErr, 0xC0005334, L"HDD 温度ステータスを「エラー」へ移行しました (HDD%d温度 = %d℃)"},
    {22100, kInfo, 0x40005654,
     L"HDD SMARTステータスを「正常」へ移行しました (HDD%d修復済み = %d、読み込み不安定 = %d、修復が必要 = %d)"},
    {22300, kErr, 0xC000571C,
     L"HDD SMARTステータスを「エラー」へ移行しました (HDD%d修復済み = %d、読み込み不安定 = %d、修復が必要 = %d)"},
    {31100, kInfo, 0x4000797C, L"バックアップステータスを「正常」へ移行しました"},
    {31300, kErr, 0xC0007A44, L"バックアップステータスを「エラー」へ移行しました"},
    {32100, kInfo, 0x40007D64, L"空き容量ステータスを「正常」へ移行しました"},
    {32200, kWarn, 0x80007DC8, L"空き容量ステータスを「警告」へ移行しました"},
    {100, kInfo, 0x40000064, L"システムステータスを「正常」へ移行しました。"},
    {200, kWarn, 0x800000C8,
     L"システムステータスを「警告あり」へ移行しました(ハードウェア = %s、運用 = %s、HDD = %s)。"},
    {300, kErr, 0xC000012C,
     L"システムステータスを「エラーあり」へ移行しました(ハードウェア = %s、運用 = %s、HDD = %s)。"},
}};

constexpr wchar_t kEventSource[] = L"Fenlowe";

void AppendArg(std::wstring& out, const EventArg& arg) {
  if (const auto* number = std::get_if<std::int32_t>(&arg)) {
    out += std::to_wstring(*number);
  } else {
    out += std::get<std::wstring_view>(arg);
  }
}

}  // namespace

const StatusEvent* FindStatusEvent(DWORD code) {
  // A linear search by Code; the pointer returned points into the static table, so it stays valid
  // for the program's life.
  const auto row = std::ranges::find(kStatusEvents, code, &StatusEvent::Code);
  return row == kStatusEvents.end() ? nullptr : &*row;
}

std::wstring FormatEventText(std::wstring_view pattern, std::initializer_list<EventArg> args) {
  std::wstring out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Only %d and %s count as places; any other % is copied as it stands, as is a % at the very
    // end.
    const bool placeholder = pattern[i] == L'%' && i + 1 < pattern.size() &&
                             (pattern[i + 1] == L'd' || pattern[i + 1] == L's');
    // The argument's own type decides how it is written, not the letter after %. Once the
    // arguments run out, later places stay in the text as written, and extra arguments are
    // ignored. For example, "HDD%d温度 = %d℃" with {2, 45} gives "HDD2温度 = 45℃".
    if (placeholder && next != args.end()) {
      AppendArg(out, *next++);
      // Steps over the letter after %, which the argument has replaced.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

bool ReportStatusEvent(DWORD code, std::initializer_list<EventArg> args) {
  const StatusEvent* row = FindStatusEvent(code);
  if (!row) return false;
  return ReportFenloweEvent(row->Type, row->EventId, FormatEventText(row->Text, args));
}

bool ReportFenloweEvent(platform::WORD type, DWORD eventId, const std::wstring& text) {
  // The source is opened anew for each event; if it cannot be opened, nothing is written and false
  // comes back.
  const auto source = eventlog::EventSource::open(kEventSource);
  if (!source) return false;
  // Category 0, with a single insertion string that holds the whole formatted text.
  return source->report(type, 0, eventId, {text});
}

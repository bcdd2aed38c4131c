#pragma once
// The event-log entries of status changes: for each status code that has one, its entry type, event
// id and text, and the report of one entry under the source "Fenlowe".

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/types.h"

struct StatusEvent {
  platform::DWORD Code;
  platform::WORD Type;
  platform::DWORD EventId;
  std::wstring_view Text;  // "%d" takes a signed number, "%s" a word, in order
};

// The row of `code`, or nullptr for a code that makes no entry (15400, 16400, -1, ...).
const StatusEvent* FindStatusEvent(platform::DWORD code);

using EventArg = std::variant<std::int32_t, std::wstring_view>;

// `pattern` with each "%d" and "%s" replaced by the next argument, numbers in signed decimal.
std::wstring FormatEventText(std::wstring_view pattern, std::initializer_list<EventArg> args);

// Writes the entry of `code` with its text filled from `args`; nothing for a code without a row or
// when the event source cannot be opened. True when an entry was written.
bool ReportStatusEvent(platform::DWORD code, std::initializer_list<EventArg> args = {});

// One entry under the source "Fenlowe"; false when the source cannot be opened or the write fails.
bool ReportFenloweEvent(platform::WORD type, platform::DWORD eventId, const std::wstring& text);

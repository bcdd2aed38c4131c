/*
 * Builds the mail for a watched log entry. A fixed table ties four event codes to a message and a
 * level, converted once from UTF-8 to the ANSI code page. FindWatchedEvent and IsWatchedSource
 * decide whether an entry qualifies. BuildMailText then fills the subject and body formats from
 * the string table with that entry and the CurrentMailContext values.
 */
#include "logwatch_service/mail_text.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "logwatch_service/string_table.h"
#include "platform/codepage.h"
#include "platform/time.h"

namespace logwatch {
namespace {

constexpr std::string_view kWatchedSource = "Dorralin";

const std::vector<WatchedEvent>& WatchedEvents() {
  // Built on first use and kept for the program's life, so pointers returned by FindWatchedEvent
  // stay valid.
  static const std::vector<WatchedEvent> events = [] {
    const auto ansi = platform::codepage::utf8_to_ansi;
    return std::vector<WatchedEvent>{
        {1050, ansi("サーバーへの接続に失敗しました。"), ansi("エラー")},
        {1040, ansi("サーバーとの接続が途切れました。"), ansi("警告")},
        {4010, ansi("のアップデートが見つかりました。"), ansi("情報")},
        {5010, ansi("のサービスを開始しました。"), ansi("情報")},
    };
  }();
  return events;
}

// printf into a string; the formats are the program's own string resources.
std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The size pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace

bool IsWatchedSource(std::string_view source) {
  return platform::codepage::find_ansi(source, kWatchedSource) != std::string_view::npos;
}

const WatchedEvent* FindWatchedEvent(platform::DWORD eventId) {
  // Only the low 16 bits count, so 0xC000041A and 0x0000041A both find code 1050.
  const auto code = static_cast<platform::WORD>(eventId & 0xFFFF);
  const auto& events = WatchedEvents();
  const auto found = std::ranges::find(events, code, &WatchedEvent::code);
  return found == events.end() ? nullptr : &*found;
}

std::string FormatAddress(const platform::net::Ipv4Address& address) {
  return FormatText("%u.%u.%u.%u", unsigned{address[0]}, unsigned{address[1]}, unsigned{address[2]},
                    unsigned{address[3]});
}

std::string FormatPassTime(std::time_t when) {
  std::tm local{};
  if (!localtime_r(&when, &local)) return {};
  std::array<char, 64> text{};
  // strftime returns 0 when the text does not fit, which gives an empty string.
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y/%m/%d %H:%M:%S", &local);
  return std::string(text.data(), length);
}

std::string BuildMailText(const WatchedEvent& event, const MailContext& context) {
  const std::string bodyFormat = LoadStringA(IDS_MAIL_BODY).value_or("");
  // The body format must take five strings in this order: computer name, address, message, time,
  // then the computer name again.
  const std::string body = FormatText(bodyFormat.c_str(), context.computerName.c_str(), context.address.c_str(),
                                      event.message.c_str(), context.time.c_str(), context.computerName.c_str());
  const std::string subjectFormat = LoadStringA(IDS_MAIL_SUBJECT).value_or("");
  const std::string subject = FormatText(subjectFormat.c_str(), event.level.c_str());
  return subject + "\n" + body;
}

MailContext CurrentMailContext() {
  MailContext context;
  // The name is used whatever the call says: a failed call leaves it empty.
  platform::net::computer_name(context.computerName);
  if (const auto addresses = platform::net::local_ipv4_addresses(); addresses && !addresses->empty()) {
    // Only the first address returned is used.
    context.address = FormatAddress(addresses->front());
  }
  context.time = FormatPassTime(platform::time::now_time_t());
  return context;
}

}  // namespace logwatch

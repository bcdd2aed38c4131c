#pragma once
// The mail text of a watched entry: which sources and event codes are watched, and the subject and
// body built from the string table, the computer's name and address and the time of the pass. All
// text is cp932.

#include <ctime>
#include <string>
#include <string_view>

#include "platform/net.h"
#include "platform/types.h"

namespace logwatch {

struct WatchedEvent {
  platform::WORD code;
  std::string message;  // follows "Dorralin@ZIZ" in the body
  std::string level;    // follows "Dorralin@ZIZ" in the subject
};

// True when the source name contains "Dorralin" (case-sensitive, at character starts only).
bool IsWatchedSource(std::string_view source);

// The watched event of the low 16 bits of `eventId`; nullptr for any other code.
const WatchedEvent* FindWatchedEvent(platform::DWORD eventId);

// "%u.%u.%u.%u", first byte first.
std::string FormatAddress(const platform::net::Ipv4Address& address);

// `when` as local time, "%Y/%m/%d %H:%M:%S"; empty when it cannot be converted.
std::string FormatPassTime(std::time_t when);

struct MailContext {
  std::string computerName;
  std::string address;  // empty when the host lookup gave none
  std::string time;
};

// Subject line, a line feed, then the body; line feeds only. A missing string resource leaves its
// part empty.
std::string BuildMailText(const WatchedEvent& event, const MailContext& context);

// The computer's name and address and the current time, fetched anew for each mail.
MailContext CurrentMailContext();

}  // namespace logwatch

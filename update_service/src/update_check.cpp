#include "update_service/update_check.h"

#include <memory>

#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/time.h"
#include "platform/update_search.h"
#include "web_ui_config.h"

namespace com = platform::com;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr char kSearchCriteria[] = "Type='Software' and IsInstalled=0";

// The record's fields, in their order.
enum Field : std::size_t { kYear, kMonth, kDayOfWeek, kDay, kHour, kMinute, kSecond, kMilliseconds };

unsigned GetField(const LastUpdateCheckRecord& record, Field field) {
  return static_cast<unsigned>(platform::byte_order::load_le(record.data() + 2 * field, 2));
}

void SetField(LastUpdateCheckRecord& record, Field field, int value) {
  platform::byte_order::store_le(record.data() + 2 * field, static_cast<std::uint16_t>(value), 2);
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// True when no usable moment is stored or the stored one is a whole day (or more) old.
bool SearchIsDue(const foundation::RegHandleA& config) {
  LastUpdateCheckRecord stored{};
  DWORD size = kLastUpdateCheckSize;
  if (!config.QueryValue(kLastUpdateCheckValue, stored.data(), &size)) return true;
  const auto storedTime = StoredCheckTime(stored);
  // A record that is no real moment is as good as none: search now and store a clean one.
  if (!storedTime) return true;
  const std::int64_t days = (static_cast<std::int64_t>(platform::time::now_time_t()) - *storedTime) / kSecondsPerDay;
  return days >= 1;
}

LastUpdateCheckRecord LocalNowRecord() {
  const std::time_t now = platform::time::now_time_t();
  std::tm local{};
  return MakeLastUpdateCheck(localtime_r(&now, &local));
}

// The reboot behaviour of the first update whose behaviour can be read; later ones don't count.
DWORD FirstRebootBehavior(const com::UpdateCollection& updates, std::int32_t count) {
  for (std::int32_t index = 0; index < count; ++index) {
    std::unique_ptr<com::Update> update;
    std::unique_ptr<com::InstallationBehavior> behavior;
    std::int32_t reboot = 0;
    if (com::failed(updates.get_item(index, update)) || com::failed(update->get_installation_behavior(behavior)) ||
        com::failed(behavior->get_reboot_behavior(reboot))) {
      continue;
    }
    return reboot == com::kRebootAlwaysRequiresReboot || reboot == com::kRebootCanRequestReboot
               ? static_cast<DWORD>(reboot)
               : 0;
  }
  return 0;
}

}  // namespace

WinUpdateCheck::WinUpdateCheck() { com::initialize(com::Apartment::kSingleThreaded); }

WinUpdateCheck::~WinUpdateCheck() { com::uninitialize(); }

LastUpdateCheckRecord MakeLastUpdateCheck(const std::tm* local) {
  LastUpdateCheckRecord record{};
  if (!local) return record;
  SetField(record, kYear, local->tm_year + 1900);
  SetField(record, kMonth, local->tm_mon + 1);
  SetField(record, kDayOfWeek, local->tm_wday);
  SetField(record, kDay, local->tm_mday);
  SetField(record, kHour, local->tm_hour);
  SetField(record, kMinute, local->tm_min);
  SetField(record, kSecond, local->tm_sec);
  SetField(record, kMilliseconds, 0);
  return record;
}

std::optional<std::int64_t> StoredCheckTime(const LastUpdateCheckRecord& record) {
  const unsigned year = GetField(record, kYear);
  if (year < 1900) return 0;
  const unsigned month = GetField(record, kMonth);
  const unsigned day = GetField(record, kDay);
  const unsigned hour = GetField(record, kHour);
  const unsigned minute = GetField(record, kMinute);
  const unsigned second = GetField(record, kSecond);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::tm local{};
  local.tm_year = static_cast<int>(year) - 1900;
  local.tm_mon = static_cast<int>(month) - 1;
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  local.tm_sec = static_cast<int>(second);
  local.tm_isdst = -1;  // the runtime's rules decide daylight saving
  const std::time_t time = std::mktime(&local);
  // -1 is also one second before the epoch; that moment is more than a day ago all the same.
  if (time == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(time);
}

int SearchUpdates(DWORD* count, DWORD* reboot) {
  *count = 0;
  *reboot = 0;
  std::unique_ptr<com::UpdateSession> session;
  if (com::failed(com::create_update_session(session))) return 0;
  std::unique_ptr<com::UpdateSearcher> searcher;
  if (com::failed(session->create_update_searcher(searcher))) return 0;
  const std::wstring criteria = platform::codepage::ansi_to_wide(kSearchCriteria);
  std::unique_ptr<com::SearchResult> result;
  // Any search that succeeds counts; its own result code is not looked at.
  if (com::failed(searcher->search(criteria, result))) return 0;
  std::unique_ptr<com::UpdateCollection> updates;
  if (com::failed(result->get_updates(updates))) return 0;
  std::int32_t found = 0;
  if (com::failed(updates->get_count(found))) return 0;
  *count = static_cast<DWORD>(found);
  *reboot = FirstRebootBehavior(*updates, found);
  return 1;
}

void CheckForUpdates() {
  const auto config = WebUIConfigHandle();
  if (!SearchIsDue(config)) return;
  config.DeleteValue(kUpdateNumValue);
  config.DeleteValue(kReqRebootValue);

  const WinUpdateCheck comScope;
  DWORD count = 0;
  DWORD reboot = 0;
  if (SearchUpdates(&count, &reboot) == 1) {
    config.SetDWORD(kUpdateNumValue, count);
    config.SetDWORD(kReqRebootValue, reboot);
  }
  // Written whatever the outcome, so a failed search waits a day like a successful one.
  const LastUpdateCheckRecord now = LocalNowRecord();
  config.SetBinary(kLastUpdateCheckValue, now.data(), kLastUpdateCheckSize);
}

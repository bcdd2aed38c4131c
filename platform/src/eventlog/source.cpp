// Event sources and the log-wide operations of the tool: writing, listing, clearing and capping.

#include <unistd.h>

#include <climits>

#include "eventlog/db.h"
#include "eventlog/store.h"
#include "platform/codepage.h"
#include "platform/eventlog.h"
#include "platform/time.h"

namespace platform::eventlog {
namespace {

std::wstring computer_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even when
  // truncated; on failure the name is empty.
  if (::gethostname(name, sizeof name - 1) != 0) return L"";
  return codepage::utf8_to_wide(name);
}

}  // namespace

std::unique_ptr<EventSource> EventSource::open(std::wstring_view source_name) {
  // A store that cannot be opened gives null, with the last error set; the source name itself is
  // not checked.
  if (!detail::succeeded(detail::check_store())) return nullptr;
  return std::make_unique<EventSource>(Token{}, std::wstring(source_name));
}

std::unique_ptr<EventSource> EventSource::open_ansi(std::string_view source_name_cp932) {
  return open(codepage::ansi_to_wide(source_name_cp932));
}

bool EventSource::report(WORD type, WORD category, DWORD event_id, const std::vector<std::wstring>& strings,
                         const std::vector<unsigned char>& data) {
  Entry entry;
  // Both times are the same moment; the record number is assigned by append, and every source
  // writes to kApplicationLog.
  entry.time_generated = entry.time_written = time::now_time_t();
  entry.event_id = event_id;
  entry.type = type;
  entry.category = category;
  entry.source = name_;
  entry.computer = computer_name();
  entry.strings = strings;
  entry.data = data;
  return detail::succeeded(detail::append(kApplicationLog, entry));
}

bool EventSource::report_ansi(WORD type, WORD category, DWORD event_id, const std::vector<std::string>& strings_cp932,
                              const std::vector<unsigned char>& data) {
  std::vector<std::wstring> strings;
  strings.reserve(strings_cp932.size());
  // Each cp932 string is converted to wide form, then reported like any other.
  for (const auto& s : strings_cp932) strings.push_back(codepage::ansi_to_wide(s));
  return report(type, category, event_id, strings, data);
}

std::vector<Entry> query(std::string_view log_name, const std::optional<std::wstring>& source,
                         std::optional<std::size_t> tail) {
  std::vector<Entry> out;
  // On failure the rows read so far are dropped, so callers see an empty list and the last error.
  if (!detail::succeeded(detail::select(log_name, source, tail, out))) out.clear();
  return out;
}

bool clear(std::string_view log_name) { return detail::succeeded(detail::clear(log_name)); }

bool set_max_size(std::string_view log_name, std::uint64_t bytes) {
  return detail::succeeded(detail::set_max_size(log_name, bytes));
}

bool verify_store() { return detail::succeeded(detail::store().verify()); }

std::string store_failure() { return detail::store().failure(); }

void close_store() { detail::store().close(); }

}  // namespace platform::eventlog

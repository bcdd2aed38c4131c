#pragma once
// The event logs, kept in eventlog.db (SQLite, WAL) under the machine root: sources that report
// entries (no registration needed; entries go to the Application log) and readers that read
// sequentially forwards or backwards in the usual record layout, ANSI (cp932) or wide.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::eventlog {

// Entry types.
inline constexpr WORD kErrorType = 0x0001;
inline constexpr WORD kWarningType = 0x0002;
inline constexpr WORD kInformationType = 0x0004;
inline constexpr WORD kAuditSuccess = 0x0008;
inline constexpr WORD kAuditFailure = 0x0010;

// Read flags.
inline constexpr DWORD kSequentialRead = 0x0001;
inline constexpr DWORD kSeekRead = 0x0002;
inline constexpr DWORD kForwardsRead = 0x0004;
inline constexpr DWORD kBackwardsRead = 0x0008;

// Size of the fixed record header; the record's signature ("LfLe").
inline constexpr DWORD kRecordHeaderSize = 56;
inline constexpr DWORD kRecordSignature = 0x654C664C;

inline constexpr std::string_view kApplicationLog = "Application";

// Where entries of a source go. Closing is the destructor.
class EventSource {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Opens a source by name (wide, or cp932 for open_ansi); any name is accepted. nullptr with the
  // last error set when the store cannot be opened.
  static std::unique_ptr<EventSource> open(std::wstring_view source_name);
  static std::unique_ptr<EventSource> open_ansi(std::string_view source_name_cp932);
  EventSource(Token, std::wstring name) : name_(std::move(name)) {}

  // Writes one entry. Strings are the insertion strings; `data` is raw data. Returns true on success.
  bool report(WORD type, WORD category, DWORD event_id, const std::vector<std::wstring>& strings,
              const std::vector<unsigned char>& data = {});
  bool report_ansi(WORD type, WORD category, DWORD event_id, const std::vector<std::string>& strings_cp932,
                   const std::vector<unsigned char>& data = {});

  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
};

// A read handle on one log, with its own read position.
class LogReader {
  struct Token {
    explicit Token() = default;
  };
  struct State;

 public:
  // Any log name is accepted (a log nobody wrote to is empty). nullptr with the last error set when
  // the log store cannot be opened.
  static std::unique_ptr<LogReader> open(std::string_view log_name);
  LogReader(Token, std::unique_ptr<State> state);
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // As the platform's event-log read: fills `buffer` with as many whole records as fit, in the
  // direction asked, and moves the read position past them. A fresh reader starts at the oldest
  // entry going forwards and at the newest going backwards; after record r, forwards goes on with
  // the first record above r and backwards with the last below r. kSeekRead starts at record
  // `record_offset`. Returns true on success with `*read` set. On failure the last error is
  // kErrorInsufficientBuffer (with `*needed` the size of the next record; the position stays),
  // kErrorHandleEof at the end of the log (`*needed` untouched), or kErrorInvalidParameter for bad
  // flags or a seek to a record the log does not hold. `wide` chooses the record form.
  // Rows are fetched in batches: entries another process removes meanwhile may still be returned
  // until the batch is used up (a write by this process drops it); entries written meanwhile
  // appear once it is.
  bool read(DWORD flags, DWORD record_offset, void* buffer, DWORD size, DWORD* read, DWORD* needed, bool wide);

  // Number of entries and the oldest record number (0 for an empty log); 0 with the last error set
  // on failure.
  DWORD count();
  DWORD oldest_record();

 private:
  std::unique_ptr<State> state_;
};

// An entry as stored, for the tool and the tests.
struct Entry {
  DWORD record_number = 0;
  std::int64_t time_generated = 0;  // seconds since 1970, UTC
  std::int64_t time_written = 0;
  DWORD event_id = 0;
  WORD type = 0;
  WORD category = 0;
  std::wstring source;
  std::wstring computer;
  std::vector<std::wstring> strings;
  std::vector<unsigned char> data;
};

// Entries of a log, oldest first; `source` filters when set (ignoring ASCII case, as source names do);
// `tail` keeps only the last N.
// Empty with the last error set on failure.
std::vector<Entry> query(std::string_view log_name, const std::optional<std::wstring>& source = std::nullopt,
                         std::optional<std::size_t> tail = std::nullopt);
// Empties the log; record numbers go on from where they were. False with the last error set on failure.
bool clear(std::string_view log_name);

// Size cap of a log in bytes of records (counted in their wide form); when exceeded the oldest
// entries are removed, never the newest. Applies at once. False with the last error set on failure.
bool set_max_size(std::string_view log_name, std::uint64_t bytes);
inline constexpr std::uint64_t kDefaultMaxSize = 20u * 1024 * 1024;

// Builds one record in the usual layout from an entry (used by readers; exposed for tests).
std::vector<unsigned char> build_record(const Entry& entry, bool wide);

// Checks the whole store file (SQLite's quick_check); false with the last error set when it cannot
// be opened or is damaged (kErrorFileCorrupt, which every operation that meets damage gives too).
bool verify_store();
// The store file and SQLite's reason for this thread's last event-log operation that failed in the
// store ("/m/eventlog.db: database disk image is malformed"); empty when the last one did not.
std::string store_failure();

// Closes this process's connection to the store (it reopens on next use). For tests and forks.
void close_store();

}  // namespace platform::eventlog

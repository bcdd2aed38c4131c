/*
 * Keeps event log entries in two SQLite tables: one row per log in `logs`, holding the next record
 * number, the cap and the running byte total, and one row per entry in `entries`. Each public
 * function takes the store lock through with_connection and runs statements cached by the
 * addresses of the constants below. Writes run inside one BEGIN IMMEDIATE Transaction: ensure_log
 * creates or reads the log's row, the change is applied, trim deletes the oldest entries until the
 * total fits the cap, and then commit runs. An early return rolls everything back through the
 * Transaction's destructor. Reads turn rows back into Entry values with read_entry.
 */
#include "eventlog_store.h"

#include <algorithm>
#include <limits>

#include "eventlog_db.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace platform::eventlog::detail {
namespace {

// Column list shared by every query that returns whole entries; decoded by read_entry.
#define EVENTLOG_ENTRY_COLUMNS \
  "record, time_generated, time_written, event_id, type, category, source, computer, num_strings, strings, data"

// A new log starts at record 1 with a total of 0. DO NOTHING leaves an existing row untouched, so
// a cap set earlier survives.
constexpr char kEnsureLog[] =
    "INSERT INTO logs(name, max_size, next_record, total_size) VALUES(?1, ?2, 1, 0) ON CONFLICT(name) DO NOTHING";
constexpr char kLogRow[] = "SELECT id, next_record, max_size, total_size FROM logs WHERE name = ?1";
// The size column holds the byte count that was added to total_size, so trim can subtract exactly
// what it deletes.
constexpr char kInsert[] =
    "INSERT INTO entries(log_id, record, time_generated, time_written, event_id, type, category, source, computer,"
    " num_strings, strings, data, size) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr char kAdvance[] = "UPDATE logs SET next_record = ?2, total_size = total_size + ?3 WHERE id = ?1";
// Leaves out the row with the highest record number, so trim can never delete the newest entry.
// Ascending order lets the caller add up sizes from the oldest entry onward.
constexpr char kOldestSizes[] =
    "SELECT record, size FROM entries WHERE log_id = ?1"
    " AND record < (SELECT MAX(record) FROM entries WHERE log_id = ?1) ORDER BY record";
constexpr char kDeleteThrough[] = "DELETE FROM entries WHERE log_id = ?1 AND record <= ?2";
constexpr char kShrink[] = "UPDATE logs SET total_size = total_size - ?2 WHERE id = ?1";
constexpr char kSetMax[] = "UPDATE logs SET max_size = ?2 WHERE id = ?1";
// An unknown log name makes the id subquery NULL, so no row matches and the fetch succeeds with
// nothing.
constexpr char kFetchForwards[] = "SELECT " EVENTLOG_ENTRY_COLUMNS
                                  " FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)"
                                  " AND record >= ?2 ORDER BY record LIMIT ?3";
constexpr char kFetchBackwards[] = "SELECT " EVENTLOG_ENTRY_COLUMNS
                                   " FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)"
                                   " AND record <= ?2 ORDER BY record DESC LIMIT ?3";
// When ?2 is 0 the source test is always true. Rows come newest first so that LIMIT keeps the
// newest ones, and the caller reverses them.
constexpr char kSelectNewest[] = "SELECT " EVENTLOG_ENTRY_COLUMNS
                                 " FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)"
                                 " AND (?2 = 0 OR source = ?3 COLLATE NOCASE) ORDER BY record DESC LIMIT ?4";
// IFNULL turns the oldest record of an empty or unknown log into 0.
constexpr char kCount[] =
    "SELECT COUNT(*), IFNULL(MIN(record), 0) FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)";
constexpr char kClearEntries[] = "DELETE FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)";
// next_record is left as it is, so record numbers carry on after a clear rather than starting at 1
// again.
constexpr char kClearTotal[] = "UPDATE logs SET total_size = 0 WHERE name = ?1";

#undef EVENTLOG_ENTRY_COLUMNS

// Filled by ensure_log from kLogRow. The defaults only matter before that has happened.
struct LogRow {
  std::int64_t id = 0;
  std::int64_t next_record = 1;
  std::int64_t max_size = 0;
  std::int64_t total_size = 0;
};

// Steps a statement that returns no rows.
DWORD run(Query& q) {
  // Any result other than SQLITE_DONE is passed to system_error, and that includes a returned row.
  int rc = q.step();
  return rc == SQLITE_DONE ? kErrorSuccess : system_error(rc);
}

// Insertion strings as stored: UTF-8, each NUL-terminated (a string ends at its first NUL, as in a record).
std::vector<unsigned char> encode_strings(const std::vector<std::wstring>& strings) {
  std::vector<unsigned char> out;
  for (const auto& s : strings) {
    // Building the view from c_str() stops at the first embedded NUL, so L"ab\0cd" is stored as
    // "ab" followed by its terminator.
    std::string utf8 = codepage::wide_to_utf8(std::wstring_view(s.c_str()));
    out.insert(out.end(), utf8.begin(), utf8.end());
    out.push_back(0);
  }
  return out;
}

// Takes `count` NUL-terminated pieces from the blob. When the blob runs out, the remaining pieces
// come back empty: "a\0b\0" with count 3 gives "a", "b", "".
std::vector<std::wstring> decode_strings(std::span<const unsigned char> blob, std::size_t count) {
  std::vector<std::wstring> out;
  out.reserve(count);
  std::string_view rest(reinterpret_cast<const char*>(blob.data()), blob.size());
  for (std::size_t i = 0; i < count; ++i) {
    // find gives npos when there is no NUL, and the min turns that into "up to the end of the
    // blob".
    std::size_t end = std::min(rest.find('\0'), rest.size());
    out.push_back(codepage::utf8_to_wide(rest.substr(0, end)));
    // The +1 skips the terminator. The min stops remove_prefix from passing the end when the last
    // piece had no terminator.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return out;
}

// The column indexes follow the order of EVENTLOG_ENTRY_COLUMNS. Column 8, num_strings, tells
// decode_strings how many pieces to take from column 9.
Entry read_entry(const Query& q) {
  Entry e;
  e.record_number = static_cast<DWORD>(q.integer(0));
  e.time_generated = q.integer(1);
  e.time_written = q.integer(2);
  e.event_id = static_cast<DWORD>(q.integer(3));
  e.type = static_cast<WORD>(q.integer(4));
  e.category = static_cast<WORD>(q.integer(5));
  e.source = codepage::utf8_to_wide(q.text(6));
  e.computer = codepage::utf8_to_wide(q.text(7));
  e.strings = decode_strings(q.blob(9), static_cast<std::size_t>(q.integer(8)));
  auto data = q.blob(10);
  e.data.assign(data.begin(), data.end());
  return e;
}

// Appends to `out` without clearing it. If a step fails partway, the rows read before the failure
// stay in `out`.
DWORD read_entries(Query& q, std::vector<Entry>& out) {
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back(read_entry(q));
  return rc == SQLITE_DONE ? kErrorSuccess : system_error(rc);
}

// The log's row, created with the default cap when the log is new. Inside a write transaction.
DWORD ensure_log(Connection& db, std::string_view log, LogRow& row) {
  {
    // The braces end this Query before kLogRow runs, so this statement is reset as soon as it is
    // done.
    auto q = db.query(kEnsureLog);
    q.bind(1, log).bind(2, static_cast<std::int64_t>(kDefaultMaxSize));
    if (DWORD err = run(q)) return err;
  }
  auto q = db.query(kLogRow);
  q.bind(1, log);
  int rc = q.step();
  // SQLITE_DONE here means the row was still missing after the insert, which is reported as a
  // general failure.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kErrorGenFailure : system_error(rc);
  row = {q.integer(0), q.integer(1), q.integer(2), q.integer(3)};
  return kErrorSuccess;
}

// Deletes the oldest entries until the log fits its cap, never the newest one.
DWORD trim(Connection& db, const LogRow& row) {
  // Example: total 1200 and cap 1000 give an excess of 200. With older sizes of 120, 90 and 300,
  // the loop stops after the second row (freed 210). One DELETE then removes every record up to
  // that one.
  if (row.total_size <= row.max_size) return kErrorSuccess;
  const std::int64_t excess = row.total_size - row.max_size;
  std::int64_t freed = 0;
  std::int64_t through = 0;
  {
    auto q = db.query(kOldestSizes);
    q.bind(1, row.id);
    int rc = SQLITE_DONE;
    // freed is tested before stepping, so no extra row is read once enough has been freed. When
    // the excess is already covered, rc is left as SQLITE_ROW.
    while (freed < excess && (rc = q.step()) == SQLITE_ROW) {
      through = q.integer(0);
      freed += q.integer(1);
    }
    // If the older rows run out first with SQLITE_DONE, the log is allowed to stay over its cap.
    if (freed < excess && rc != SQLITE_DONE) return system_error(rc);
  }
  if (freed == 0) return kErrorSuccess;
  auto del = db.query(kDeleteThrough);
  del.bind(1, row.id).bind(2, through);
  if (DWORD err = run(del)) return err;
  // Subtracting the summed sizes keeps total_size equal to the sum of the size column over the
  // rows that remain.
  auto shrink = db.query(kShrink);
  shrink.bind(1, row.id).bind(2, freed);
  return run(shrink);
}

// Turns the SQLite code from tx.commit() into a system error code. Callers treat any nonzero
// result as failure.
DWORD commit(Transaction& tx) { return system_error(tx.commit()); }

// count and oldest both go through this one query. An unknown log gives 0 for each.
DWORD count_and_oldest(std::string_view log, DWORD& count, DWORD& oldest) {
  return with_connection([&](Connection& db) -> DWORD {
    auto q = db.query(kCount);
    q.bind(1, log);
    int rc = q.step();
    if (rc != SQLITE_ROW) return system_error(rc);
    count = static_cast<DWORD>(q.integer(0));
    oldest = static_cast<DWORD>(q.integer(1));
    return kErrorSuccess;
  });
}

}  // namespace

// Sets the last error only on failure, so a success leaves any earlier last error in place.
bool succeeded(DWORD error) {
  if (error != kErrorSuccess) set_last_error(error);
  return error == kErrorSuccess;
}

// Only opens or reuses the connection, so the result is either success or the failure to open.
DWORD check_store() {
  return with_connection([](Connection&) { return kErrorSuccess; });
}

// The text conversions and the size calculation happen before the store lock is taken.
DWORD append(std::string_view log, Entry& entry) {
  const std::string source = codepage::wide_to_utf8(entry.source);
  const std::string computer = codepage::wide_to_utf8(entry.computer);
  const std::vector<unsigned char> strings = encode_strings(entry.strings);
  // The cap counts records in their wide form.
  const auto size = static_cast<std::int64_t>(build_record(entry, true).size());
  return with_connection([&](Connection& db) -> DWORD {
    Transaction tx(db);
    if (tx.begun() != SQLITE_OK) return system_error(tx.begun());
    LogRow row;
    if (DWORD err = ensure_log(db, log, row)) return err;
    {
      auto q = db.query(kInsert);
      // next_record was read inside this immediate transaction, which already holds SQLite's write
      // lock, so two writers cannot take the same record number.
      q.bind(1, row.id)
          .bind(2, row.next_record)
          .bind(3, entry.time_generated)
          .bind(4, entry.time_written)
          .bind(5, static_cast<std::int64_t>(entry.event_id))
          .bind(6, static_cast<std::int64_t>(entry.type))
          .bind(7, static_cast<std::int64_t>(entry.category))
          .bind(8, source)
          .bind(9, computer)
          .bind(10, static_cast<std::int64_t>(entry.strings.size()))
          .bind(11, strings)
          .bind(12, entry.data)
          .bind(13, size);
      if (DWORD err = run(q)) return err;
    }
    {
      auto q = db.query(kAdvance);
      q.bind(1, row.id).bind(2, row.next_record + 1).bind(3, size);
      if (DWORD err = run(q)) return err;
    }
    // Mirrors the kAdvance update in the local row, so trim sees the new total without reading it
    // again.
    row.total_size += size;
    if (DWORD err = trim(db, row)) return err;
    if (DWORD err = commit(tx)) return err;
    // The entry is numbered only after the commit succeeds. On any earlier return it stays
    // unchanged, and the transaction rolls back.
    entry.record_number = static_cast<DWORD>(row.next_record);
    return kErrorSuccess;
  });
}

// `from` is inclusive in both directions: records at or above it in ascending order, or at or
// below it in descending order. Results are appended to `out`.
DWORD fetch(std::string_view log, std::int64_t from, bool forwards, std::size_t limit, std::vector<Entry>& out) {
  return with_connection([&](Connection& db) {
    auto q = db.query(forwards ? kFetchForwards : kFetchBackwards);
    q.bind(1, log).bind(2, from).bind(3, static_cast<std::int64_t>(limit));
    return read_entries(q, out);
  });
}

DWORD select(std::string_view log, const std::optional<std::wstring>& source, std::optional<std::size_t> tail,
             std::vector<Entry>& out) {
  // When there is no filter, ?3 gets an empty text that is never compared, because ?2 is 0.
  const std::string source_utf8 = source ? codepage::wide_to_utf8(*source) : std::string();
  DWORD err = with_connection([&](Connection& db) {
    auto q = db.query(kSelectNewest);
    // An absent tail binds -1, which SQLite takes as no limit. A tail of 0 returns no rows.
    q.bind(1, log)
        .bind(2, std::int64_t{source.has_value()})
        .bind(3, source_utf8)
        .bind(4, tail ? static_cast<std::int64_t>(*tail) : std::int64_t{-1});
    return read_entries(q, out);
  });
  // Puts the rows oldest first. This runs even after an error, and it reverses all of `out`,
  // including entries that were already there.
  std::reverse(out.begin(), out.end());
  return err;
}

// The oldest record number is read as well and then thrown away.
DWORD count(std::string_view log, DWORD& out) {
  DWORD oldest_record = 0;
  return count_and_oldest(log, out, oldest_record);
}

// The entry count is read as well and then thrown away.
DWORD oldest(std::string_view log, DWORD& out) {
  DWORD entries = 0;
  return count_and_oldest(log, entries, out);
}

// Both statements run in one transaction, so the entries and total_size are never seen out of
// step.
DWORD clear(std::string_view log) {
  return with_connection([&](Connection& db) -> DWORD {
    Transaction tx(db);
    if (tx.begun() != SQLITE_OK) return system_error(tx.begun());
    for (const char* sql : {kClearEntries, kClearTotal}) {
      auto q = db.query(sql);
      q.bind(1, log);
      if (DWORD err = run(q)) return err;
    }
    return commit(tx);
  });
}

DWORD set_max_size(std::string_view log, std::uint64_t bytes) {
  // Clamped because SQLite integers are signed 64-bit: UINT64_MAX is stored as INT64_MAX.
  const auto cap = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
  return with_connection([&](Connection& db) -> DWORD {
    Transaction tx(db);
    if (tx.begun() != SQLITE_OK) return system_error(tx.begun());
    LogRow row;
    // A log that does not exist yet is first created with the default cap, which is then
    // overwritten. A lowered cap is trimmed to at once, in the same transaction.
    if (DWORD err = ensure_log(db, log, row)) return err;
    {
      auto q = db.query(kSetMax);
      q.bind(1, row.id).bind(2, cap);
      if (DWORD err = run(q)) return err;
    }
    row.max_size = cap;
    if (DWORD err = trim(db, row)) return err;
    return commit(tx);
  });
}

}  // namespace platform::eventlog::detail

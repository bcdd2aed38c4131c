/*
 * Holds the event log's SQLite schema, the statement text for each Sql enumerator, the single
 * process-wide store built from both, and a counter of this process's writes. The logs table keeps
 * each log's next record number, size limit and running total size, and entries are keyed by log
 * and record number. Readers compare the write counter against the value they saw at fetch time to
 * tell whether rows they cached may be stale.
 */
#include "eventlog/db.h"

#include <array>
#include <atomic>

namespace platform::eventlog::detail {
namespace {

// Log names collide case-insensitively, so "System" and "system" share one row. IF NOT EXISTS lets
// the schema run against a database that already has these tables.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS logs(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  max_size INTEGER NOT NULL,
  next_record INTEGER NOT NULL,
  total_size INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS entries(
  log_id INTEGER NOT NULL,
  record INTEGER NOT NULL,
  time_generated INTEGER NOT NULL,
  time_written INTEGER NOT NULL,
  event_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  category INTEGER NOT NULL,
  source TEXT NOT NULL,
  computer TEXT NOT NULL,
  num_strings INTEGER NOT NULL,
  strings BLOB NOT NULL,
  data BLOB NOT NULL,
  size INTEGER NOT NULL,
  PRIMARY KEY(log_id, record)) WITHOUT ROWID;
)sql";

// Column list shared by every query that returns whole entries; decoded by read_entry.
#define EVENTLOG_ENTRY_COLUMNS \
  "record, time_generated, time_written, event_id, type, category, source, computer, num_strings, strings, data"

// Entry i is the text for Sql(i), so this order must match the enum. kEnsureLog leaves an existing
// log's max_size unchanged. kOldestSizes never lists the newest entry, so a kDeleteThrough up to
// any record it returns keeps that entry.
constexpr std::array<const char*, static_cast<std::size_t>(Sql::kCount)> kStatements = {
    // kEnsureLog
    "INSERT INTO logs(name, max_size, next_record, total_size) VALUES(?1, ?2, 1, 0) ON CONFLICT(name) DO NOTHING",
    // kLogRow
    "SELECT id, next_record, max_size, total_size FROM logs WHERE name = ?1",
    // kInsert
    "INSERT INTO entries(log_id, record, time_generated, time_written, event_id, type, category, source, computer,"
    " num_strings, strings, data, size) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
    // kAdvance
    "UPDATE logs SET next_record = ?2, total_size = total_size + ?3 WHERE id = ?1",
    // kOldestSizes: every entry but the newest, oldest first.
    "SELECT record, size FROM entries WHERE log_id = ?1"
    " AND record < (SELECT MAX(record) FROM entries WHERE log_id = ?1) ORDER BY record",
    // kDeleteThrough
    "DELETE FROM entries WHERE log_id = ?1 AND record <= ?2",
    // kShrink
    "UPDATE logs SET total_size = total_size - ?2 WHERE id = ?1",
    // kSetMax
    "UPDATE logs SET max_size = ?2 WHERE id = ?1",
    // kFetchForwards
    "SELECT " EVENTLOG_ENTRY_COLUMNS " FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)"
    " AND record >= ?2 ORDER BY record LIMIT ?3",
    // kFetchBackwards
    "SELECT " EVENTLOG_ENTRY_COLUMNS " FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)"
    " AND record <= ?2 ORDER BY record DESC LIMIT ?3",
    // kSelectNewest: ?2 = 0 takes every source.
    "SELECT " EVENTLOG_ENTRY_COLUMNS " FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)"
    " AND (?2 = 0 OR source = ?3 COLLATE NOCASE) ORDER BY record DESC LIMIT ?4",
    // kCountAndOldest
    "SELECT COUNT(*), IFNULL(MIN(record), 0) FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)",
    // kClearEntries
    "DELETE FROM entries WHERE log_id = (SELECT id FROM logs WHERE name = ?1)",
    // kClearTotal
    "UPDATE logs SET total_size = 0 WHERE name = ?1",
};

#undef EVENTLOG_ENTRY_COLUMNS

// Counts only this process's writes; writes by another process do not move it.
std::atomic<std::uint64_t> g_local_writes{0};

}  // namespace

sqlite::Store& store() {
  // Constructed on the first call from the file name, schema and statements, and later calls
  // return the same store.
  static sqlite::Store instance({"eventlog.db", kSchema, kStatements});
  return instance;
}

std::uint64_t local_writes() { return g_local_writes.load(std::memory_order_acquire); }

void note_local_write() { g_local_writes.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace platform::eventlog::detail

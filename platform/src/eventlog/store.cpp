/*
 * Keeps each log's entries as rows of the store, and each log's running state (next record number,
 * cap, total size) in a row of its own. Writes run in one transaction: ensure_log finds or creates
 * the log row, the entry is inserted and the log advanced, trim deletes the oldest rows while the
 * total is over the cap, and commit counts the local write. Reads go through with_connection too.
 * They either decode the UTF-8 columns into wide text (read_entry) or keep them as stored
 * (read_stored) for building records. Results are system error codes, which succeeded turns into
 * the last error.
 */
#include "eventlog/store.h"

#include <algorithm>
#include <limits>

#include "eventlog/db.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace platform::eventlog::detail {
namespace {

// Mirrors one row of the logs table in the column order kLogRow yields: id, next record number,
// cap, and running total of the stored record sizes.
struct LogRow {
  std::int64_t id = 0;
  std::int64_t next_record = 1;
  std::int64_t max_size = 0;
  std::int64_t total_size = 0;
};

// Insertion strings as stored: UTF-8, each NUL-terminated (a string ends at its first NUL, as in a record).
std::vector<unsigned char> encode_strings(const std::vector<std::wstring>& strings) {
  std::vector<unsigned char> out;
  for (const auto& s : strings) {
    // c_str() cuts the view at the first embedded NUL, so only the leading part of such a string
    // is stored and the NUL separators in the blob stay unambiguous.
    std::string utf8 = codepage::wide_to_utf8(std::wstring_view(s.c_str()));
    out.insert(out.end(), utf8.begin(), utf8.end());
    out.push_back(0);
  }
  return out;
}

// Yields exactly count strings; for_each_string supplies empty ones for any the blob runs short
// of.
std::vector<std::wstring> decode_strings(std::string_view blob, std::size_t count) {
  std::vector<std::wstring> out;
  out.reserve(count);
  for_each_string(blob, count, [&out](std::string_view s) { out.push_back(codepage::utf8_to_wide(s)); });
  return out;
}

// Assigns in place, so that a reused entry keeps its buffers.
void read_stored(const Statement& q, StoredEntry& e) {
  // Columns are read by position 0 to 10 in this order, so every query fed here must select them
  // that way; record number and event id are cut to 32 bits.
  e.record_number = static_cast<DWORD>(q.integer(0));
  e.time_generated = q.integer(1);
  e.time_written = q.integer(2);
  e.event_id = static_cast<DWORD>(q.integer(3));
  e.type = static_cast<WORD>(q.integer(4));
  e.category = static_cast<WORD>(q.integer(5));
  e.source = q.text(6);
  e.computer = q.text(7);
  e.num_strings = static_cast<std::size_t>(q.integer(8));
  auto strings = q.blob(9);
  // assign copies out of the statement's memory, which lasts only until the next step, and reuses
  // the capacity e already has.
  e.strings.assign(strings.begin(), strings.end());
  auto data = q.blob(10);
  e.data.assign(data.begin(), data.end());
}

// Reads into a temporary StoredEntry, then decodes its text into wide form; the data blob is moved
// rather than copied.
Entry read_entry(const Statement& q) {
  StoredEntry s;
  read_stored(q, s);
  Entry e;
  e.record_number = s.record_number;
  e.time_generated = s.time_generated;
  e.time_written = s.time_written;
  e.event_id = s.event_id;
  e.type = s.type;
  e.category = s.category;
  e.source = codepage::utf8_to_wide(s.source);
  e.computer = codepage::utf8_to_wide(s.computer);
  e.strings = decode_strings(s.strings, s.num_strings);
  e.data = std::move(s.data);
  return e;
}

// The log's row, created with the default cap when the log is new. Inside a write transaction.
DWORD ensure_log(Connection& db, std::string_view log, LogRow& row) {
  {
    // kEnsureLog creates the row with the default cap when it is missing, so the lookup after it
    // must find one, and SQLITE_DONE there is treated as a general failure.
    auto q = db.statement(Sql::kEnsureLog);
    q.bind(1, log).bind(2, static_cast<std::int64_t>(kDefaultMaxSize));
    if (DWORD err = q.run()) return err;
  }
  auto q = db.statement(Sql::kLogRow);
  q.bind(1, log);
  int rc = q.step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kErrorGenFailure : store_error(rc);
  row = {q.integer(0), q.integer(1), q.integer(2), q.integer(3)};
  return kErrorSuccess;
}

// Deletes the oldest entries until the log fits its cap, never the newest one.
DWORD trim(Connection& db, const LogRow& row) {
  if (row.total_size <= row.max_size) return kErrorSuccess;
  const std::int64_t excess = row.total_size - row.max_size;
  std::int64_t freed = 0;
  std::int64_t through = 0;
  {
    auto q = db.statement(Sql::kOldestSizes);
    q.bind(1, row.id);
    int rc = SQLITE_DONE;
    // Walks from the oldest entry, adding up sizes until the freed bytes cover the excess; through
    // ends as the record of the last one counted. E.g. total 1200 and cap 1000 give an excess of
    // 200: sizes 150 then 100 make freed 250, and both entries go.
    while (freed < excess && (rc = q.step()) == SQLITE_ROW) {
      through = q.integer(0);
      freed += q.integer(1);
    }
    // Stopping because enough was freed leaves rc at SQLITE_ROW, which is no error; only a scan
    // that ended short on something other than SQLITE_DONE fails.
    if (freed < excess && rc != SQLITE_DONE) return store_error(rc);
  }
  // No rows were found, so nothing is deleted and the log stays over its cap.
  if (freed == 0) return kErrorSuccess;
  auto del = db.statement(Sql::kDeleteThrough);
  del.bind(1, row.id).bind(2, through);
  if (DWORD err = del.run()) return err;
  auto shrink = db.statement(Sql::kShrink);
  // The total drops by everything deleted, which can be more than the excess.
  shrink.bind(1, row.id).bind(2, freed);
  return shrink.run();
}

// A local write is counted only once the commit has succeeded.
DWORD commit(Transaction& tx) {
  const DWORD err = tx.commit();
  if (err == kErrorSuccess) note_local_write();
  return err;
}

// One query answers both count and oldest; each caller throws away the value it did not ask for.
DWORD count_and_oldest(std::string_view log, DWORD& count, DWORD& oldest) {
  return with_connection([&](Connection& db) -> DWORD {
    auto q = db.statement(Sql::kCountAndOldest);
    q.bind(1, log);
    int rc = q.step();
    if (rc != SQLITE_ROW) return store_error(rc);
    count = static_cast<DWORD>(q.integer(0));
    oldest = static_cast<DWORD>(q.integer(1));
    return kErrorSuccess;
  });
}

}  // namespace

// On success the last error is left as it was.
bool succeeded(DWORD error) {
  if (error != kErrorSuccess) set_last_error(error);
  return error == kErrorSuccess;
}

DWORD check_store() {
  // The callback does nothing, so the result only tells whether with_connection could supply a
  // connection.
  return with_connection([](Connection&) { return kErrorSuccess; });
}

DWORD append(std::string_view log, Entry& entry) {
  const std::string source = codepage::wide_to_utf8(entry.source);
  const std::string computer = codepage::wide_to_utf8(entry.computer);
  const std::vector<unsigned char> strings = encode_strings(entry.strings);
  // The cap counts records in their wide form.
  const auto size = static_cast<std::int64_t>(build_record(entry, true).size());
  return with_connection([&](Connection& db) -> DWORD {
    Transaction tx(db);
    if (DWORD err = tx.begun()) return err;
    LogRow row;
    if (DWORD err = ensure_log(db, log, row)) return err;
    {
      auto q = db.statement(Sql::kInsert);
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
      if (DWORD err = q.run()) return err;
    }
    {
      auto q = db.statement(Sql::kAdvance);
      // The log's next number and total grow in the same transaction as the insert; row.total_size
      // is then raised locally so trim sees the total with the new entry.
      q.bind(1, row.id).bind(2, row.next_record + 1).bind(3, size);
      if (DWORD err = q.run()) return err;
    }
    row.total_size += size;
    if (DWORD err = trim(db, row)) return err;
    if (DWORD err = commit(tx)) return err;
    // The caller gets the record number only after a successful commit; an earlier return rolls
    // the transaction back and leaves entry's number as it was.
    entry.record_number = static_cast<DWORD>(row.next_record);
    return kErrorSuccess;
  });
}

DWORD fetch(std::string_view log, std::int64_t from, bool forwards, std::size_t limit,
            std::vector<StoredEntry>& out) {
  return with_connection([&](Connection& db) {
    auto q = db.statement(forwards ? Sql::kFetchForwards : Sql::kFetchBackwards);
    q.bind(1, log).bind(2, from).bind(3, static_cast<std::int64_t>(limit));
    std::size_t rows = 0;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      // Rows overwrite out's existing entries in order, and an entry is added only past its
      // current size; resize then drops the leftovers.
      if (rows == out.size()) out.emplace_back();
      read_stored(q, out[rows++]);
    }
    out.resize(rows);
    return store_error(rc);
  });
}

DWORD select(std::string_view log, const std::optional<std::wstring>& source, std::optional<std::size_t> tail,
             std::vector<Entry>& out) {
  const std::string source_utf8 = source ? codepage::wide_to_utf8(*source) : std::string();
  DWORD err = with_connection([&](Connection& db) {
    auto q = db.statement(Sql::kSelectNewest);
    q.bind(1, log)
        .bind(2, std::int64_t{source.has_value()})
        .bind(3, source_utf8)
        .bind(4, tail ? static_cast<std::int64_t>(*tail) : std::int64_t{-1});
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) out.push_back(read_entry(q));
    return store_error(rc);
  });
  // Rows arrive newest first and are reversed to give oldest first; rows read before an error
  // remain in out.
  std::reverse(out.begin(), out.end());
  return err;
}

DWORD count(std::string_view log, DWORD& out) {
  DWORD oldest_record = 0;
  return count_and_oldest(log, out, oldest_record);
}

DWORD oldest(std::string_view log, DWORD& out) {
  DWORD entries = 0;
  return count_and_oldest(log, entries, out);
}

DWORD clear(std::string_view log) {
  return with_connection([&](Connection& db) -> DWORD {
    Transaction tx(db);
    if (DWORD err = tx.begun()) return err;
    // Both statements share one transaction, so an early return rolls back and the entries and the
    // total are cleared together or not at all.
    for (Sql sql : {Sql::kClearEntries, Sql::kClearTotal}) {
      auto q = db.statement(sql);
      q.bind(1, log);
      if (DWORD err = q.run()) return err;
    }
    return commit(tx);
  });
}

DWORD set_max_size(std::string_view log, std::uint64_t bytes) {
  // Clamped to the largest signed 64-bit value the store can hold: 2^64−1 becomes 2^63−1.
  const auto cap = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
  return with_connection([&](Connection& db) -> DWORD {
    Transaction tx(db);
    if (DWORD err = tx.begun()) return err;
    LogRow row;
    if (DWORD err = ensure_log(db, log, row)) return err;
    {
      auto q = db.statement(Sql::kSetMax);
      q.bind(1, row.id).bind(2, cap);
      if (DWORD err = q.run()) return err;
    }
    row.max_size = cap;
    // Trimming against the new cap happens at once, in the same transaction, so lowering the cap
    // deletes old entries immediately.
    if (DWORD err = trim(db, row)) return err;
    return commit(tx);
  });
}

}  // namespace platform::eventlog::detail

#pragma once
// The event logs' SQLite store, eventlog.db: its schema, the statements the event log runs, this
// process's connection to it and a count of this process's writes.

#include <cstddef>
#include <cstdint>

#include "sqlite/store.h"

namespace platform::eventlog::detail {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::store_error;
using sqlite::Transaction;

// Every statement the event log runs; each is prepared once per connection.
enum class Sql : std::size_t {
  kEnsureLog,
  kLogRow,
  kInsert,
  kAdvance,
  kOldestSizes,
  kDeleteThrough,
  kShrink,
  kSetMax,
  kFetchForwards,
  kFetchBackwards,
  kSelectNewest,
  kCountAndOldest,
  kClearEntries,
  kClearTotal,
  kCount,
};

sqlite::Store& store();

// Runs `fn(Connection&)` under the store lock; returns its system error code, or the open failure.
template <typename Fn>
DWORD with_connection(Fn&& fn) {
  sqlite::StoreLock lock(store());
  if (DWORD err = lock.status()) return err;
  return fn(lock.connection());
}

// Counts this process's committed writes, so readers know when their cached rows may be stale.
std::uint64_t local_writes();
void note_local_write();

}  // namespace platform::eventlog::detail

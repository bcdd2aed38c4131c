#pragma once
// The registry's SQLite store, registry.db: its schema, the statements the registry runs and this
// process's connection to it.

#include <cstddef>
#include <cstdint>

#include "sqlite/store.h"

namespace platform::registry::detail {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::store_error;
using sqlite::StoreLock;
using sqlite::Transaction;

inline constexpr std::int64_t kRootKeyId = 1;

// Every statement the registry runs; each is prepared once per connection.
enum class Sql : std::size_t {
  kFindKey,
  kQueryValueAt,
  kSetValueAt,
  kQueryValue,
  kSetValue,
  kDeleteValue,
  kEnumValues,
  kEnumSubkeys,
  kInsertKey,
  kDeleteKey,
  kSubtree,
  kSetDeny,
  kCount,
};

sqlite::Store& store();

}  // namespace platform::registry::detail

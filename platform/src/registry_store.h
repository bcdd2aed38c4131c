#pragma once
// The registry's SQLite store: this process's one connection (reopened after a fork or a change of
// machine root), its cached statements and the lock that serialises their use.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "platform/types.h"

namespace platform::registry::detail {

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
  kSetDeny,
  kBegin,
  kCommit,
  kRollback,
  kCount,
};

// A cached statement lent out for one use; its cursor and bindings are reset when it goes.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::int64_t value);
  void bind_text(int index, std::string_view text);
  void bind_blob(int index, const void* data, std::size_t size);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();

  bool is_null(int column) const;
  std::int64_t column_int(int column) const;
  std::string_view column_text(int column) const;
  std::span<const unsigned char> column_blob(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens (creating when missing) the store of the current machine root.
  static DWORD open(std::unique_ptr<Connection>& out);
  // Takes ownership of `db`.
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement statement(Sql sql);
  // Rows changed by the last statement.
  int changes() const;
  std::int64_t last_insert_id() const;

 private:
  DWORD exec(const char* sql);

  sqlite3* db_;
  std::array<sqlite3_stmt*, static_cast<std::size_t>(Sql::kCount)> statements_{};
};

// The system error code for an SQLite result code.
DWORD store_error(int rc);

// A write transaction (taken at once, so waiting for other writers goes through the busy timeout);
// rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  DWORD begun() const { return begun_; }
  DWORD commit();

 private:
  Connection& connection_;
  DWORD begun_;
  bool open_;
};

// Holds the store lock and this process's live connection for the length of one operation.
class StoreLock {
 public:
  StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // kErrorSuccess, or why the store could not be opened.
  DWORD status() const { return status_; }
  Connection& connection() { return *connection_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Connection* connection_ = nullptr;
  DWORD status_;
};

// Drops this process's connection; a connection inherited over fork() is abandoned, never closed.
void close_connection();

}  // namespace platform::registry::detail

#pragma once
// One SQLite database file under the machine root, shared by the processes of a machine: this
// process's connection to it (reopened after a fork or a change of machine root), its cached
// statements, write transactions and the mapping of SQLite results to system error codes.

#include <sqlite3.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/types.h"

namespace platform::sqlite {

// What a store is: its file, its schema and the statements it runs, each prepared once per
// connection and named by its index (the store's own enum). The schema is made once, when the file
// is new or has none yet, and its version is then kept in the file (PRAGMA user_version); an open
// of a store that has it only reads.
struct Definition {
  const char* file_name;
  const char* schema;
  std::span<const char* const> statements;
  int schema_version = 1;
};

// The system error code for an SQLite result code: kErrorFileCorrupt for a damaged file.
DWORD store_error(int rc);

// The file and SQLite's reason for the last failure of this thread on `definition`'s store, such as
// "/m/registry.db: file is not a database"; empty when its last operation did not fail in SQLite.
std::string failure_text(const Definition& definition);

// A cached statement lent out for one use; reset and unbound again when it goes. Bound text and
// blobs are not copied, so they must outlive the statement's use.
class Statement {
 public:
  // `file_name` names the store in the failure text of a failed step.
  Statement(sqlite3_stmt* stmt, const char* file_name) : stmt_(stmt), file_name_(file_name) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::span<const unsigned char> blob);

  // SQLITE_ROW, SQLITE_DONE or an (extended) error code; an error when the statement failed to prepare.
  // A failure other than a constraint is kept as the store's failure text.
  int step();
  // kErrorSuccess when a statement that returns no rows ran to its end.
  DWORD run();

  bool is_null(int column) const;
  std::int64_t integer(int column) const;
  std::string_view text(int column) const;
  std::span<const unsigned char> blob(int column) const;

 private:
  sqlite3_stmt* stmt_;
  const char* file_name_;
};

class Connection {
 public:
  // Opens (creating when missing) `definition`'s file under the current machine root. The open
  // checks the file: SQLite reads its header, the schema is made when missing, and every statement
  // of the store is prepared against it; a file that is not a database, or whose schema lacks what
  // a statement needs, gives kErrorFileCorrupt.
  static DWORD open(const Definition& definition, std::unique_ptr<Connection>& out);
  Connection(sqlite3* db, const Definition& definition);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  template <typename Id>
    requires std::is_enum_v<Id>
  Statement statement(Id id) {
    return statement(static_cast<std::size_t>(id));
  }
  Statement statement(std::size_t index);

  // Runs SQLite's quick_check over the whole file: kErrorFileCorrupt, with the failure text set to
  // its first finding, when the file is damaged.
  DWORD verify();

  // Rows changed by the last statement.
  int changes() const;
  std::int64_t last_insert_id() const;

  // Forgets the handle without closing it: a forked child must not tear down its parent's connection.
  void abandon();

 private:
  friend class Transaction;
  enum class Control : std::size_t { kBegin, kCommit, kRollback, kCount };

  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { ::sqlite3_finalize(stmt); }
  };
  using StatementPtr = std::unique_ptr<sqlite3_stmt, Finalizer>;

  Statement prepared(StatementPtr& slot, const char* sql);
  Statement control(Control which);
  DWORD exec(const char* sql);
  // Makes the schema when the file does not record it yet; a store that has it is only read.
  DWORD ensure_schema(const Definition& definition);
  // Prepares every statement of the store: the check that the schema has what they need.
  DWORD prepare_all();
  // Keeps `rc` (with SQLite's message, after `what`) as this store's failure text; returns its error code.
  DWORD failed(int rc, std::string_view what = {});

  sqlite3* db_;
  const char* file_name_;
  std::span<const char* const> texts_;
  std::vector<StatementPtr> statements_;
  std::vector<StatementPtr> control_;
};

// A write transaction, taken at once so that waiting for other writers goes through the busy
// timeout; rolled back unless committed.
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

// This process's connection to one store, used by one thread at a time. Before every fork() the
// connection is closed (see the source for why); both sides reopen on next use.
class Store {
 public:
  explicit Store(const Definition& definition);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Drops the connection; it reopens on next use.
  void close();

  // Opens the store if needed and runs Connection::verify.
  DWORD verify();
  // See failure_text.
  std::string failure() const { return failure_text(definition_); }

 private:
  friend class StoreLock;

  // Drops the connection, the lock held; one inherited over fork() is abandoned, never closed.
  void drop();
  static void before_fork();
  static void after_fork();

  const Definition definition_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  pid_t pid_ = 0;
  unsigned generation_ = 0;
};

// Holds the store's lock and its live connection for the length of one operation.
class StoreLock {
 public:
  explicit StoreLock(Store& store);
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

}  // namespace platform::sqlite

#pragma once
// The process's one SQLite connection to eventlog.db: opened on first use, reopened when the machine
// root changes or in a forked child, and used only under its lock.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>

#include "platform/types.h"

namespace platform::eventlog::detail {

// A statement from the connection's cache; reset and unbound again when the Query goes away.
class Query {
 public:
  explicit Query(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  bool valid() const { return stmt_ != nullptr; }
  Query& bind(int index, std::int64_t value);
  Query& bind(int index, std::string_view text);
  Query& bind(int index, std::span<const unsigned char> blob);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();

  std::int64_t integer(int column) const;
  std::string_view text(int column) const;
  std::span<const unsigned char> blob(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // The store at `file`, with its schema; nullptr with `error` set when it cannot be opened.
  static std::unique_ptr<Connection> open(const std::filesystem::path& file, DWORD& error);

  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  explicit Connection(std::unique_ptr<sqlite3, Closer> db) : db_(std::move(db)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A prepared statement for `sql`, cached by the literal's address; invalid when it fails to prepare.
  Query query(const char* sql);
  int exec(const char* sql);

  // Forgets the handle without closing it: a forked child must not tear down its parent's connection.
  void abandon();

 private:
  std::unique_ptr<sqlite3, Closer> db_;
  std::unordered_map<const char*, std::unique_ptr<sqlite3_stmt, Finalizer>> statements_;
};

// BEGIN IMMEDIATE on construction, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  int begun() const { return begin_rc_; }
  int commit();

 private:
  Connection& db_;
  int begin_rc_;
  bool open_;
};

// The system error code for an SQLite result code.
DWORD system_error(int sqlite_rc);

std::unique_lock<std::mutex> lock_store();
// The connection for the current machine root; the store lock must be held. nullptr with `error` set.
Connection* current_connection(DWORD& error);
void close_connection();

// Counts this process's committed writes, so readers know when their cached rows may be stale.
std::uint64_t local_writes();
void note_local_write();

// Runs `fn(Connection&)` under the store lock; returns its system error code, or the open failure.
template <typename Fn>
DWORD with_connection(Fn&& fn) {
  auto lock = lock_store();
  DWORD error = kErrorSuccess;
  Connection* db = current_connection(error);
  if (!db) return error;
  return fn(*db);
}

}  // namespace platform::eventlog::detail

#include "registry_store.h"

#include <pthread.h>
#include <unistd.h>

#include <filesystem>

#include "platform/app.h"

namespace platform::registry::detail {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// Keys hold their folded full path (the lookup form) and their own name as first spelled.
// Values are keyed by their folded name and keep the spelling they were created with.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  deny_full_access INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent);
CREATE TABLE IF NOT EXISTS vals(
  key_id INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  folded_name TEXT NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key_id, folded_name)) WITHOUT ROWID;
INSERT OR IGNORE INTO keys(id, parent, path, name) VALUES(1, NULL, '', '');
)sql";

constexpr std::array<const char*, static_cast<std::size_t>(Sql::kCount)> kStatements = {
    // kFindKey
    "SELECT id, deny_full_access FROM keys WHERE path = ?1",
    // kQueryValueAt: key and value in one lookup; no row means no key, a null type no value.
    "SELECT k.deny_full_access, v.type, v.data FROM keys k "
    "LEFT JOIN vals v ON v.key_id = k.id AND v.folded_name = ?2 WHERE k.path = ?1",
    // kSetValueAt: writes only into an existing key that allows full access.
    "INSERT INTO vals(key_id, folded_name, name, type, data) "
    "SELECT id, ?2, ?3, ?4, ?5 FROM keys WHERE path = ?1 AND deny_full_access = 0 "
    "ON CONFLICT(key_id, folded_name) DO UPDATE SET type = excluded.type, data = excluded.data",
    // kQueryValue
    "SELECT type, data FROM vals WHERE key_id = ?1 AND folded_name = ?2",
    // kSetValue
    "INSERT INTO vals(key_id, folded_name, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key_id, folded_name) DO UPDATE SET type = excluded.type, data = excluded.data",
    // kDeleteValue
    "DELETE FROM vals WHERE key_id = ?1 AND folded_name = ?2",
    // kEnumValues
    "SELECT name, type, data FROM vals WHERE key_id = ?1 ORDER BY folded_name",
    // kEnumSubkeys
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY path",
    // kInsertKey
    "INSERT INTO keys(parent, path, name) VALUES(?1, ?2, ?3)",
    // kDeleteKey: subkeys and values go with it by cascade.
    "DELETE FROM keys WHERE id = ?1",
    // kSetDeny
    "UPDATE keys SET deny_full_access = ?2 WHERE path = ?1",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

struct Store {
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
  pid_t pid = 0;
  unsigned generation = 0;

  Store();
  ~Store() { drop(); }

  // A connection inherited over fork() belongs to the parent: closing it in the child could
  // checkpoint or unlink the WAL under the parent, so the child only lets go of it.
  void drop() {
    if (pid == ::getpid()) connection.reset();
    else static_cast<void>(connection.release());
  }
};

Store& store() {
  static Store instance;
  return instance;
}

// SQLite keeps per-process lock bookkeeping for each open file. A child forked while the parent has
// the store open inherits that bookkeeping without the locks themselves, and even a fresh connection
// in the child then writes unprotected (the parent's last close can checkpoint and drop the WAL
// under it). So the connection is closed before every fork; each side reopens on next use.
void before_fork() {
  Store& s = store();
  s.mutex.lock();
  s.drop();
}

void after_fork() { store().mutex.unlock(); }

Store::Store() { ::pthread_atfork(before_fork, after_fork, after_fork); }

}  // namespace

DWORD store_error(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kErrorSuccess;
    case SQLITE_NOMEM:
      return kErrorNotEnoughMemory;
    case SQLITE_CANTOPEN:
      return kErrorPathNotFound;
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return kErrorAccessDenied;
    default:
      return kErrorGenFailure;
  }
}

Statement::~Statement() {
  if (stmt_) ::sqlite3_reset(stmt_);
}

void Statement::bind(int index, std::int64_t value) {
  if (stmt_) ::sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bind_text(int index, std::string_view text) {
  if (stmt_) ::sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Statement::bind_blob(int index, const void* data, std::size_t size) {
  if (!stmt_) return;
  // A null pointer would bind SQL NULL; an empty value is an empty blob.
  if (size == 0) ::sqlite3_bind_zeroblob(stmt_, index, 0);
  else ::sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_STATIC);
}

int Statement::step() { return stmt_ ? ::sqlite3_step(stmt_) : SQLITE_ERROR; }

bool Statement::is_null(int column) const { return ::sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int(int column) const { return ::sqlite3_column_int64(stmt_, column); }

std::string_view Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(stmt_, column));
  return text ? std::string_view(text, static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, column)))
              : std::string_view{};
}

std::span<const unsigned char> Statement::column_blob(int column) const {
  const auto* data = static_cast<const unsigned char*>(::sqlite3_column_blob(stmt_, column));
  return data ? std::span(data, static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, column)))
              : std::span<const unsigned char>{};
}

DWORD Connection::open(std::unique_ptr<Connection>& out) {
  const std::filesystem::path& root = app::machine_root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  const std::string file = (root / "registry.db").string();

  sqlite3* db = nullptr;
  const int rc = ::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
  auto connection = std::make_unique<Connection>(db);  // owns db even when opening failed
  if (rc != SQLITE_OK) return store_error(rc);
  ::sqlite3_extended_result_codes(db, 1);
  ::sqlite3_busy_timeout(db, kBusyTimeoutMs);

  if (DWORD err = connection->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON"))
    return err;
  {
    Transaction schema(*connection);
    if (DWORD err = schema.begun()) return err;
    if (DWORD err = connection->exec(kSchema)) return err;
    if (DWORD err = schema.commit()) return err;
  }
  out = std::move(connection);
  return kErrorSuccess;
}

Connection::~Connection() {
  for (sqlite3_stmt* stmt : statements_) ::sqlite3_finalize(stmt);
  ::sqlite3_close_v2(db_);
}

DWORD Connection::exec(const char* sql) { return store_error(::sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

Statement Connection::statement(Sql sql) {
  sqlite3_stmt*& stmt = statements_[static_cast<std::size_t>(sql)];
  if (!stmt) {
    ::sqlite3_prepare_v3(db_, kStatements[static_cast<std::size_t>(sql)], -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr);
  }
  return Statement(stmt);
}

int Connection::changes() const { return ::sqlite3_changes(db_); }

std::int64_t Connection::last_insert_id() const { return ::sqlite3_last_insert_rowid(db_); }

Transaction::Transaction(Connection& connection)
    : connection_(connection), begun_(store_error(connection.statement(Sql::kBegin).step())), open_(begun_ == 0) {}

Transaction::~Transaction() {
  if (open_) connection_.statement(Sql::kRollback).step();
}

DWORD Transaction::commit() {
  const DWORD err = store_error(connection_.statement(Sql::kCommit).step());
  open_ = err != kErrorSuccess;
  return err;
}

StoreLock::StoreLock() : lock_(store().mutex) {
  Store& s = store();
  const pid_t pid = ::getpid();
  const unsigned generation = app::machine_generation();
  if (s.connection && (s.pid != pid || s.generation != generation)) s.drop();
  if (!s.connection) {
    status_ = Connection::open(s.connection);
    if (status_ != kErrorSuccess) return;
    s.pid = pid;
    s.generation = generation;
  }
  connection_ = s.connection.get();
  status_ = kErrorSuccess;
}

void close_connection() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.drop();
}

}  // namespace platform::registry::detail

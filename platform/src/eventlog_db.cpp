/*
 * Runs the SQLite side of the event log. A process-wide Store holds one connection to eventlog.db
 * under the machine root; it is opened lazily in WAL mode with the schema created, and reopened
 * after a fork or when the machine generation changes. Connection caches prepared statements for
 * its whole life and hands out Query objects that borrow one and reset it when they end.
 * Transaction wraps BEGIN IMMEDIATE and rolls back on destruction unless committed. system_error
 * maps SQLite result codes to system error codes, and a counter records each local commit.
 */
#include "eventlog_db.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "platform/app.h"
#include "platform/errors.h"

namespace platform::eventlog::detail {
namespace {

// Both the busy handler and enable_wal wait this long, 5 seconds, before giving up on a locked
// file.
constexpr int kBusyTimeoutMs = 5000;

// Log names are unique regardless of case; entries are keyed by log and record number without a
// rowid, so each log's rows are kept in record order.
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

// The shared connection with the process and machine generation it was opened for; lock_store
// hands out the mutex.
struct Store {
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
  pid_t pid = 0;
  unsigned generation = 0;
};

Store& store() {
  static Store instance;
  return instance;
}

// Counts commits made by this process.
std::atomic<std::uint64_t> g_local_writes{0};

// Switching to WAL needs the file to itself for a moment and does not go through the busy handler,
// so a process that opens the store while another one does tries again for a while.
int enable_wal(Connection& db) {
  constexpr int kRetryMs = 5;
  // Retries every 5 ms until 5000 ms have passed, about 1000 tries, then reports SQLITE_BUSY; any
  // other error ends the loop at once.
  for (int waited = 0;; waited += kRetryMs) {
    int rc;
    {
      // The query ends before the sleep, so its statement is reset between tries.
      Query q = db.query("PRAGMA journal_mode=WAL");
      rc = q.step();
      if (rc == SQLITE_ROW && q.text(0) == "wal") return SQLITE_OK;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_BUSY) return rc;
    if (waited >= kBusyTimeoutMs) return SQLITE_BUSY;
    sqlite3_sleep(kRetryMs);
  }
}

// SQLite wants a non-null pointer even for empty text and blobs, else it binds NULL.
constexpr unsigned char kEmpty[1] = {0};

}  // namespace

Query::~Query() {
  // The statement stays cached by its Connection; resetting it and clearing its bindings leave it
  // ready for the next Query.
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Query& Query::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Query& Query::bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

Query& Query::bind(int index, std::span<const unsigned char> blob) {
  sqlite3_bind_blob(stmt_, index, blob.empty() ? kEmpty : blob.data(), static_cast<int>(blob.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

int Query::step() { return sqlite3_step(stmt_); }

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Query::text(int column) const {
  // The text is fetched before its byte count so that the two agree; a NULL column gives an empty
  // view, which is valid only until the next step or reset.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return p ? std::string_view(p, size) : std::string_view();
}

std::span<const unsigned char> Query::blob(int column) const {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return p ? std::span<const unsigned char>(p, size) : std::span<const unsigned char>();
}

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file, DWORD& error) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    error = error_from_errno(ec.value());
    return nullptr;
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is wrapped before rc is checked because SQLite can return one even when the open
  // fails, and it must still be closed.
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) {
    error = system_error(rc);
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  auto connection = std::make_unique<Connection>(std::move(db));
  // WAL first, then synchronous=NORMAL and the schema; any failure drops the connection and
  // reports the mapped code.
  rc = enable_wal(*connection);
  if (rc == SQLITE_OK) rc = connection->exec("PRAGMA synchronous=NORMAL");
  if (rc == SQLITE_OK) rc = connection->exec(kSchema);
  if (rc != SQLITE_OK) {
    error = system_error(rc);
    return nullptr;
  }
  return connection;
}

Connection::~Connection() {
  // Statements go before the handle they belong to.
  statements_.clear();
}

Query Connection::query(const char* sql) {
  // Each SQL is prepared once as a persistent statement and kept for the connection's life; a
  // failed prepare yields a Query holding no statement.
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return Query(nullptr);
    }
    it = statements_.emplace(sql, raw).first;
  }
  return Query(it->second.get());
}

int Connection::exec(const char* sql) { return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr); }

void Connection::abandon() {
  // Releases every statement and the handle without finalizing or closing them; current_connection
  // uses this when the pid differs from the one that opened the connection.
  for (auto& [sql, stmt] : statements_) static_cast<void>(stmt.release());
  statements_.clear();
  static_cast<void>(db_.release());
}

// BEGIN IMMEDIATE takes the write lock up front, so a busy store fails here and not at the first
// write.
Transaction::Transaction(Connection& db) : db_(db), begin_rc_(db.exec("BEGIN IMMEDIATE")), open_(begin_rc_ == SQLITE_OK) {}

Transaction::~Transaction() {
  if (open_) db_.exec("ROLLBACK");
}

int Transaction::commit() {
  int rc = db_.exec("COMMIT");
  // On failure open_ stays set, so the destructor still rolls back.
  if (rc == SQLITE_OK) {
    open_ = false;
    note_local_write();
  }
  return rc;
}

DWORD system_error(int sqlite_rc) {
  // Extended result codes keep their primary code in the low byte, so SQLITE_READONLY_DBMOVED, for
  // instance, maps to access denied.
  switch (sqlite_rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kErrorSuccess;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_NOMEM:
      return kErrorNotEnoughMemory;
    case SQLITE_CANTOPEN:
      return kErrorPathNotFound;
    default:
      return kErrorGenFailure;
  }
}

std::unique_lock<std::mutex> lock_store() { return std::unique_lock(store().mutex); }

Connection* current_connection(DWORD& error) {
  Store& s = store();
  const pid_t pid = ::getpid();
  const unsigned generation = app::machine_generation();
  // A connection from another process is abandoned and one from an older machine generation is
  // closed; either way a new one is opened. If that open fails, the result is null with error set,
  // while the new pid and generation are still recorded.
  if (s.connection && s.pid != pid) {
    s.connection->abandon();
    s.connection.reset();
  }
  if (s.connection && s.generation != generation) s.connection.reset();
  if (!s.connection) {
    s.connection = Connection::open(app::machine_root() / "eventlog.db", error);
    s.pid = pid;
    s.generation = generation;
  }
  return s.connection.get();
}

void close_connection() {
  Store& s = store();
  // In a child process the inherited handles are released rather than closed.
  if (s.connection && s.pid != ::getpid()) s.connection->abandon();
  s.connection.reset();
}

std::uint64_t local_writes() { return g_local_writes.load(std::memory_order_acquire); }

void note_local_write() { g_local_writes.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace platform::eventlog::detail

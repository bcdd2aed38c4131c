#include "sqlite/store.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "platform/app.h"
#include "platform/errors.h"

namespace platform::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 10000;

constexpr std::array<const char*, 3> kControlStatements = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};

// Every live store of the process, for the fork handlers.
struct LiveStores {
  std::mutex mutex;
  std::vector<Store*> stores;
};

LiveStores& live_stores() {
  static LiveStores instance;
  return instance;
}

// Switching to WAL needs the file to itself for a moment and does not go through the busy handler,
// so a process that opens the store while another one does tries again for a while.
DWORD enable_wal(sqlite3* db) {
  constexpr int kRetryMs = 5;
  const auto is_wal = [](void* out, int, char** values, char**) {
    *static_cast<bool*>(out) = values[0] && std::string_view(values[0]) == "wal";
    return 0;
  };
  for (int waited = 0;; waited += kRetryMs) {
    bool wal = false;
    const int rc = ::sqlite3_exec(db, "PRAGMA journal_mode=WAL", is_wal, &wal, nullptr);
    if (rc == SQLITE_OK && wal) return kErrorSuccess;
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) return store_error(rc);
    if (waited >= kBusyTimeoutMs) return store_error(SQLITE_BUSY);
    ::sqlite3_sleep(kRetryMs);
  }
}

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
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    default:
      return kErrorGenFailure;
  }
}

Statement::~Statement() {
  if (!stmt_) return;
  ::sqlite3_reset(stmt_);
  ::sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (stmt_) ::sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; empty text stays text.
  if (stmt_)
    ::sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::span<const unsigned char> blob) {
  if (!stmt_) return *this;
  // Likewise an empty value is an empty blob, not NULL.
  if (blob.empty()) ::sqlite3_bind_zeroblob(stmt_, index, 0);
  else ::sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_STATIC);
  return *this;
}

int Statement::step() { return stmt_ ? ::sqlite3_step(stmt_) : SQLITE_ERROR; }

DWORD Statement::run() {
  const int rc = step();
  return rc == SQLITE_DONE ? kErrorSuccess : store_error(rc);
}

bool Statement::is_null(int column) const { return ::sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::integer(int column) const { return ::sqlite3_column_int64(stmt_, column); }

std::string_view Statement::text(int column) const {
  const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(stmt_, column));
  return text ? std::string_view(text, static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, column)))
              : std::string_view{};
}

std::span<const unsigned char> Statement::blob(int column) const {
  const auto* data = static_cast<const unsigned char*>(::sqlite3_column_blob(stmt_, column));
  return data ? std::span(data, static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, column)))
              : std::span<const unsigned char>{};
}

DWORD Connection::open(const Definition& definition, std::unique_ptr<Connection>& out) {
  const std::filesystem::path root = app::machine_root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return error_from_errno(ec.value());
  const std::string file = (root / definition.file_name).string();

  sqlite3* db = nullptr;
  const int rc = ::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
  auto connection = std::make_unique<Connection>(db, definition.statements);  // owns db even when opening failed
  if (rc != SQLITE_OK) return store_error(rc);
  ::sqlite3_extended_result_codes(db, 1);
  ::sqlite3_busy_timeout(db, kBusyTimeoutMs);

  if (DWORD err = enable_wal(db)) return err;
  // Foreign keys are enforced in every store; one without references is not affected.
  if (DWORD err = connection->exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON")) return err;
  {
    Transaction schema(*connection);
    if (DWORD err = schema.begun()) return err;
    if (DWORD err = connection->exec(definition.schema)) return err;
    if (DWORD err = schema.commit()) return err;
  }
  out = std::move(connection);
  return kErrorSuccess;
}

Connection::Connection(sqlite3* db, std::span<const char* const> statements)
    : db_(db), texts_(statements), statements_(statements.size()), control_(kControlStatements.size()) {}

Connection::~Connection() {
  // Statements go before the handle they belong to.
  statements_.clear();
  control_.clear();
  ::sqlite3_close_v2(db_);
}

Statement Connection::statement(std::size_t index) { return prepared(statements_[index], texts_[index]); }

Statement Connection::control(Control which) {
  const auto index = static_cast<std::size_t>(which);
  return prepared(control_[index], kControlStatements[index]);
}

Statement Connection::prepared(StatementPtr& slot, const char* sql) {
  if (!slot) {
    sqlite3_stmt* raw = nullptr;
    const int rc = ::sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    slot.reset(raw);
    if (rc != SQLITE_OK) slot.reset();
  }
  return Statement(slot.get());
}

int Connection::changes() const { return ::sqlite3_changes(db_); }

std::int64_t Connection::last_insert_id() const { return ::sqlite3_last_insert_rowid(db_); }

DWORD Connection::exec(const char* sql) { return store_error(::sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

void Connection::abandon() {
  for (auto* cache : {&statements_, &control_}) {
    for (StatementPtr& stmt : *cache) static_cast<void>(stmt.release());
  }
  db_ = nullptr;
}

Transaction::Transaction(Connection& connection)
    : connection_(connection),
      begun_(store_error(connection.control(Connection::Control::kBegin).step())),
      open_(begun_ == kErrorSuccess) {}

Transaction::~Transaction() {
  if (open_) connection_.control(Connection::Control::kRollback).step();
}

DWORD Transaction::commit() {
  const DWORD err = store_error(connection_.control(Connection::Control::kCommit).step());
  open_ = err != kErrorSuccess;
  return err;
}

// SQLite keeps per-process lock bookkeeping for each open file. A child forked while the parent has
// a store open inherits that bookkeeping without the locks themselves, and even a fresh connection
// in the child then writes unprotected (the parent's last close can checkpoint and drop the WAL
// under it, and the child's writes are lost). So every store's connection is closed before every
// fork; each side reopens on next use.
void Store::before_fork() {
  LiveStores& live = live_stores();
  live.mutex.lock();
  for (Store* store : live.stores) {
    store->mutex_.lock();
    store->drop();
  }
}

void Store::after_fork() {
  LiveStores& live = live_stores();
  for (auto it = live.stores.rbegin(); it != live.stores.rend(); ++it) (*it)->mutex_.unlock();
  live.mutex.unlock();
}

Store::Store(const Definition& definition) : definition_(definition) {
  static std::once_flag fork_handlers;
  std::call_once(fork_handlers, [] { ::pthread_atfork(before_fork, after_fork, after_fork); });
  LiveStores& live = live_stores();
  std::lock_guard lock(live.mutex);
  live.stores.push_back(this);
}

Store::~Store() {
  {
    LiveStores& live = live_stores();
    std::lock_guard lock(live.mutex);
    std::erase(live.stores, this);
  }
  close();
}

void Store::close() {
  std::lock_guard lock(mutex_);
  drop();
}

void Store::drop() {
  if (connection_ && pid_ != ::getpid()) connection_->abandon();
  connection_.reset();
}

StoreLock::StoreLock(Store& store) : lock_(store.mutex_) {
  const pid_t pid = ::getpid();
  const unsigned generation = app::machine_generation();
  if (store.connection_ && (store.pid_ != pid || store.generation_ != generation)) store.drop();
  if (!store.connection_) {
    status_ = Connection::open(store.definition_, store.connection_);
    if (status_ != kErrorSuccess) return;
    store.pid_ = pid;
    store.generation_ = generation;
  }
  connection_ = store.connection_.get();
  status_ = kErrorSuccess;
}

}  // namespace platform::sqlite

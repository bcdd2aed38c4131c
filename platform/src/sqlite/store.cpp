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
// so a process that opens the store while another one does tries again for a while. Returns an
// SQLite result code.
int enable_wal(sqlite3* db) {
  constexpr int kRetryMs = 5;
  const auto is_wal = [](void* out, int, char** values, char**) {
    *static_cast<bool*>(out) = values[0] && std::string_view(values[0]) == "wal";
    return 0;
  };
  for (int waited = 0;; waited += kRetryMs) {
    bool wal = false;
    const int rc = ::sqlite3_exec(db, "PRAGMA journal_mode=WAL", is_wal, &wal, nullptr);
    if (rc == SQLITE_OK && wal) return SQLITE_OK;
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) return rc;
    if (waited >= kBusyTimeoutMs) return SQLITE_BUSY;
    ::sqlite3_sleep(kRetryMs);
  }
}

// This thread's failure texts, one per store file name.
std::vector<std::pair<std::string, std::string>>& failures() {
  thread_local std::vector<std::pair<std::string, std::string>> texts;
  return texts;
}

std::string& failure_slot(std::string_view file_name) {
  auto& texts = failures();
  for (auto& [file, text] : texts) {
    if (file == file_name) return text;
  }
  return texts.emplace_back(std::string(file_name), std::string()).second;
}

std::string file_of(sqlite3* db, const char* file_name) {
  const char* path = db ? ::sqlite3_db_filename(db, "main") : nullptr;
  return path && *path ? std::string(path) : (app::machine_root() / file_name).string();
}

void note_failure(sqlite3* db, const char* file_name, int rc, std::string_view what) {
  std::string text = file_of(db, file_name) + ": ";
  if (!what.empty()) text.append(what).append(": ");
  text += db && ::sqlite3_errcode(db) == rc ? ::sqlite3_errmsg(db) : ::sqlite3_errstr(rc);
  failure_slot(file_name) = std::move(text);
}

}  // namespace

std::string failure_text(const Definition& definition) { return failure_slot(definition.file_name); }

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
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kErrorFileCorrupt;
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

int Statement::step() {
  if (!stmt_) return SQLITE_ERROR;
  const int rc = ::sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && (rc & 0xFF) != SQLITE_CONSTRAINT)
    note_failure(::sqlite3_db_handle(stmt_), file_name_, rc, {});
  return rc;
}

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
  failure_slot(definition.file_name).clear();
  const std::filesystem::path root = app::machine_root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return error_from_errno(ec.value());
  const std::string file = (root / definition.file_name).string();

  sqlite3* db = nullptr;
  const int rc = ::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
  auto connection = std::make_unique<Connection>(db, definition);  // owns db even when opening failed
  if (rc != SQLITE_OK) return connection->failed(rc, "cannot open");
  ::sqlite3_extended_result_codes(db, 1);
  ::sqlite3_busy_timeout(db, kBusyTimeoutMs);

  // The first read of the file checks its header: a file that is not a database fails here.
  if (const int wal = enable_wal(db); wal != SQLITE_OK) return connection->failed(wal);
  // Foreign keys are enforced in every store; one without references is not affected.
  if (const int pragmas = ::sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", nullptr, nullptr,
                                         nullptr);
      pragmas != SQLITE_OK)
    return connection->failed(pragmas);
  if (DWORD err = connection->ensure_schema(definition)) return err;
  if (DWORD err = connection->prepare_all()) return err;
  out = std::move(connection);
  return kErrorSuccess;
}

Connection::Connection(sqlite3* db, const Definition& definition)
    : db_(db),
      file_name_(definition.file_name),
      texts_(definition.statements),
      statements_(definition.statements.size()),
      control_(kControlStatements.size()) {}

Connection::~Connection() {
  // Statements go before the handle they belong to.
  statements_.clear();
  control_.clear();
  ::sqlite3_close_v2(db_);
}

DWORD Connection::failed(int rc, std::string_view what) {
  note_failure(db_, file_name_, rc, what);
  return store_error(rc);
}

namespace {

// PRAGMA user_version, or an SQLite error code (negated) when the file cannot be read.
int read_version(sqlite3* db, int& version) {
  sqlite3_stmt* raw = nullptr;
  int rc = ::sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr);
  if (rc == SQLITE_OK) {
    rc = ::sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
      version = ::sqlite3_column_int(raw, 0);
      rc = SQLITE_OK;
    }
  }
  ::sqlite3_finalize(raw);
  return rc;
}

}  // namespace

DWORD Connection::ensure_schema(const Definition& definition) {
  int version = 0;
  if (int rc = read_version(db_, version); rc != SQLITE_OK) return failed(rc);
  if (version == definition.schema_version) return kErrorSuccess;
  if (version > definition.schema_version) {
    failure_slot(file_name_) = file_of(db_, file_name_) + ": made by a newer version (schema " +
                               std::to_string(version) + ", this program knows " +
                               std::to_string(definition.schema_version) + ")";
    return kErrorNotSupported;
  }
  // New, or made before the version was recorded: the schema's statements only add what is missing.
  Transaction schema(*this);
  if (schema.begun()) return failed(::sqlite3_extended_errcode(db_), "cannot make the schema");
  if (int rc = read_version(db_, version); rc != SQLITE_OK) return failed(rc);
  if (version == definition.schema_version) return kErrorSuccess;  // another process made it meanwhile
  const std::string sql =
      std::string(definition.schema) + ";PRAGMA user_version=" + std::to_string(definition.schema_version) + ";";
  if (int rc = ::sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK)
    return failed(rc, "cannot make the schema");
  if (schema.commit()) return failed(::sqlite3_extended_errcode(db_), "cannot make the schema");
  return kErrorSuccess;
}

DWORD Connection::prepare_all() {
  for (std::size_t i = 0; i < statements_.size(); ++i) {
    sqlite3_stmt* raw = nullptr;
    const int rc = ::sqlite3_prepare_v3(db_, texts_[i], -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    statements_[i].reset(raw);
    if (rc == SQLITE_OK) continue;
    // A statement the schema cannot serve: the file is some other database, or its schema was damaged.
    if ((rc & 0xFF) == SQLITE_ERROR) {
      note_failure(db_, file_name_, rc, "the schema does not fit this store");
      return kErrorFileCorrupt;
    }
    return failed(rc);
  }
  return kErrorSuccess;
}

DWORD Connection::verify() {
  sqlite3_stmt* raw = nullptr;
  int rc = ::sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &raw, nullptr);
  StatementPtr check(raw);
  if (rc != SQLITE_OK) return failed(rc);
  std::string findings;
  int rows = 0;
  while ((rc = ::sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(raw, 0));
    const std::string_view line = text ? text : "";
    if (line == "ok") continue;
    if (++rows <= 3) findings += (findings.empty() ? "" : "; ") + std::string(line);
  }
  if (rc != SQLITE_DONE) return failed(rc);
  if (rows == 0) return kErrorSuccess;
  if (rows > 3) findings += "; and " + std::to_string(rows - 3) + " more";
  failure_slot(file_name_) = file_of(db_, file_name_) + ": damaged: " + findings;
  return kErrorFileCorrupt;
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
    if (rc != SQLITE_OK) {
      slot.reset();
      note_failure(db_, file_name_, rc, {});
    }
  }
  return Statement(slot.get(), file_name_);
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

DWORD Store::verify() {
  StoreLock lock(*this);
  if (DWORD err = lock.status()) return err;
  return lock.connection().verify();
}

void Store::drop() {
  if (connection_ && pid_ != ::getpid()) connection_->abandon();
  connection_.reset();
}

StoreLock::StoreLock(Store& store) : lock_(store.mutex_) {
  failure_slot(store.definition_.file_name).clear();
  // No pid check here: the fork handler has already dropped every connection before any fork().
  const unsigned generation = app::machine_generation();
  if (store.connection_ && store.generation_ != generation) store.drop();
  if (!store.connection_) {
    status_ = Connection::open(store.definition_, store.connection_);
    if (status_ != kErrorSuccess) return;
    store.pid_ = ::getpid();
    store.generation_ = generation;
  }
  connection_ = store.connection_.get();
  status_ = kErrorSuccess;
}

}  // namespace platform::sqlite

#include "platform/registry.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "registry/path.h"
#include "registry/store.h"

namespace platform::registry {
namespace {

using detail::Connection;
using detail::Sql;
using detail::Statement;
using detail::StoreLock;

constexpr DWORD kViewFlags = kKeyWow64_64Key | kKeyWow64_32Key;

bool exceeds_read(DWORD access) { return (access & ~(kKeyRead | kViewFlags)) != 0; }

// Text buffers for the lookup forms of paths and names, reused so the hot paths do not allocate.
struct Scratch {
  std::string path;
  std::string name;
  std::string spelled;
};

Scratch& scratch() {
  thread_local Scratch buffers;
  return buffers;
}

std::wstring display_path(const detail::ViewedPath& viewed) {
  std::wstring out(viewed.head);
  if (viewed.redirect) out += L"\\Wow6432Node";
  out += viewed.tail;
  return out;
}

struct FoundKey {
  DWORD error = kErrorSuccess;
  std::int64_t id = 0;
  bool deny_full_access = false;
};

FoundKey find_key(Connection& connection, std::string_view folded_path) {
  Statement stmt = connection.statement(Sql::kFindKey);
  stmt.bind(1, folded_path);
  const int rc = stmt.step();
  if (rc == SQLITE_DONE) return {kErrorFileNotFound};
  if (rc != SQLITE_ROW) return {detail::store_error(rc)};
  return {kErrorSuccess, stmt.integer(0), stmt.integer(1) != 0};
}

// The value query's contract: size and type only without a buffer, kErrorMoreData (nothing
// copied) when the buffer is short; `*size` always ends as the value's size.
DWORD deliver(DWORD stored_type, std::span<const unsigned char> bytes, DWORD* type, void* data, DWORD* size) {
  if (data && !size) return kErrorInvalidParameter;
  if (type) *type = stored_type;
  if (!size) return kErrorSuccess;
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data && *size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return kErrorSuccess;
}

void bind_value(Statement& stmt, std::string_view folded_name, std::string_view spelled_name, DWORD type,
                const void* data, DWORD size) {
  stmt.bind(2, folded_name).bind(3, spelled_name).bind(4, type);
  stmt.bind(5, std::span(static_cast<const unsigned char*>(data), size));
}

const std::string& folded_path(std::wstring_view path, DWORD access) {
  std::string& out = scratch().path;
  detail::fold_path(detail::view_path(path, access), out);
  return out;
}

const std::string& folded_name(std::wstring_view name) {
  std::string& out = scratch().name;
  out.clear();
  detail::append_folded(name, out);
  return out;
}

const std::string& spelled_name(std::wstring_view name) {
  std::string& out = scratch().spelled;
  out.clear();
  detail::append_utf8(name, out);
  return out;
}

}  // namespace

std::wstring effective_path(std::wstring_view path, DWORD access) {
  return display_path(detail::view_path(path, access));
}

DWORD open_key(Root root, std::wstring_view path, DWORD access, Key& out) {
  out = Key{};
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  const detail::ViewedPath viewed = detail::view_path(path, access);
  std::string& folded = scratch().path;
  detail::fold_path(viewed, folded);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  const FoundKey key = find_key(lock.connection(), folded);
  if (key.error) return key.error;
  if (key.deny_full_access && exceeds_read(access)) return kErrorAccessDenied;
  out.id_ = key.id;
  out.path_ = display_path(viewed);
  out.access_ = access;
  return kErrorSuccess;
}

DWORD create_key(Root root, std::wstring_view path, DWORD access, Key& out, bool* created) {
  out = Key{};
  if (created) *created = false;
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  std::wstring spelled = display_path(detail::view_path(path, access));

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Connection& connection = lock.connection();
  detail::Transaction transaction(connection);
  if (transaction.begun()) return transaction.begun();

  FoundKey key{kErrorSuccess, detail::kRootKeyId, false};
  bool made = false;
  std::string folded;
  std::string name;
  for (std::size_t start = 0; !spelled.empty() && start <= spelled.size();) {
    const std::size_t end = std::min(spelled.find(L'\\', start), spelled.size());
    const std::wstring_view element = std::wstring_view(spelled).substr(start, end - start);
    start = end + 1;
    if (element.empty()) return kErrorInvalidParameter;
    if (!folded.empty()) folded += '\\';
    detail::append_folded(element, folded);

    const FoundKey parent = key;
    key = find_key(connection, folded);
    made = key.error == kErrorFileNotFound;
    if (!made && key.error) return key.error;
    if (made) {
      name.clear();
      detail::append_utf8(element, name);
      Statement insert = connection.statement(Sql::kInsertKey);
      insert.bind(1, parent.id).bind(2, folded).bind(3, name);
      if (DWORD err = insert.run()) return err;
      key = {kErrorSuccess, connection.last_insert_id(), false};
    }
  }
  if (key.deny_full_access && exceeds_read(access)) return kErrorAccessDenied;
  if (DWORD err = transaction.commit()) return err;

  out.id_ = key.id;
  out.path_ = std::move(spelled);
  out.access_ = access;
  if (created) *created = made;
  return kErrorSuccess;
}

DWORD query_value_at(Root root, std::wstring_view path, DWORD access, std::wstring_view name, DWORD* type, void* data,
                     DWORD* size) {
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  const std::string& path_text = folded_path(path, access);
  const std::string& name_text = folded_name(name);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Statement stmt = lock.connection().statement(Sql::kQueryValueAt);
  stmt.bind(1, path_text);
  stmt.bind(2, name_text);
  const int rc = stmt.step();
  if (rc == SQLITE_DONE) return kErrorFileNotFound;
  if (rc != SQLITE_ROW) return detail::store_error(rc);
  if (stmt.integer(0) != 0 && exceeds_read(access)) return kErrorAccessDenied;
  if (!(access & kKeyQueryValue)) return kErrorAccessDenied;
  if (stmt.is_null(1)) return kErrorFileNotFound;
  return deliver(static_cast<DWORD>(stmt.integer(1)), stmt.blob(2), type, data, size);
}

DWORD set_value_at(Root root, std::wstring_view path, DWORD access, std::wstring_view name, DWORD type,
                   const void* data, DWORD size) {
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  if (!data && size) return kErrorInvalidParameter;
  const std::string& path_text = folded_path(path, access);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Connection& connection = lock.connection();
  if (access & kKeySetValue) {
    Statement stmt = connection.statement(Sql::kSetValueAt);
    stmt.bind(1, path_text);
    bind_value(stmt, folded_name(name), spelled_name(name), type, data, size);
    if (DWORD err = stmt.run()) return err;
    if (connection.changes() > 0) return kErrorSuccess;
  }
  // Nothing was written: the key is missing, or refuses this access.
  const FoundKey key = find_key(connection, path_text);
  return key.error ? key.error : kErrorAccessDenied;
}

DWORD delete_key_tree(Root root, std::wstring_view path, DWORD view_flags) {
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  const std::string& path_text = folded_path(path, view_flags & kViewFlags);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  const FoundKey key = find_key(lock.connection(), path_text);
  if (key.error) return key.error;
  if (key.id == detail::kRootKeyId || key.deny_full_access) return kErrorAccessDenied;
  Statement stmt = lock.connection().statement(Sql::kDeleteKey);
  stmt.bind(1, key.id);
  return stmt.run();
}

DWORD set_deny_full_access(Root root, std::wstring_view path, DWORD view_flags, bool deny) {
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  const std::string& path_text = folded_path(path, view_flags & kViewFlags);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Statement stmt = lock.connection().statement(Sql::kSetDeny);
  stmt.bind(1, path_text);
  stmt.bind(2, deny ? 1 : 0);
  if (DWORD err = stmt.run()) return err;
  return lock.connection().changes() > 0 ? kErrorSuccess : kErrorFileNotFound;
}

std::optional<bool> deny_full_access(Root root, std::wstring_view path, DWORD view_flags) {
  if (root != Root::kLocalMachine) return std::nullopt;
  const std::string& path_text = folded_path(path, view_flags & kViewFlags);

  StoreLock lock(detail::store());
  if (lock.status()) return std::nullopt;
  const FoundKey key = find_key(lock.connection(), path_text);
  if (key.error) return std::nullopt;
  return key.deny_full_access;
}

DWORD Key::query_value(std::wstring_view name, DWORD* type, void* data, DWORD* size) const {
  if (!is_open()) return kErrorInvalidHandle;
  if (!(access_ & kKeyQueryValue)) return kErrorAccessDenied;
  const std::string& name_text = folded_name(name);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Statement stmt = lock.connection().statement(Sql::kQueryValue);
  stmt.bind(1, id_);
  stmt.bind(2, name_text);
  const int rc = stmt.step();
  if (rc == SQLITE_DONE) return kErrorFileNotFound;
  if (rc != SQLITE_ROW) return detail::store_error(rc);
  return deliver(static_cast<DWORD>(stmt.integer(0)), stmt.blob(1), type, data, size);
}

DWORD Key::set_value(std::wstring_view name, DWORD type, const void* data, DWORD size) {
  if (!is_open()) return kErrorInvalidHandle;
  if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
  if (!data && size) return kErrorInvalidParameter;

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Statement stmt = lock.connection().statement(Sql::kSetValue);
  stmt.bind(1, id_);
  bind_value(stmt, folded_name(name), spelled_name(name), type, data, size);
  const int rc = stmt.step();
  if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) return kErrorKeyDeleted;
  return detail::store_error(rc);
}

DWORD Key::delete_value(std::wstring_view name) {
  if (!is_open()) return kErrorInvalidHandle;
  if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
  const std::string& name_text = folded_name(name);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Statement stmt = lock.connection().statement(Sql::kDeleteValue);
  stmt.bind(1, id_);
  stmt.bind(2, name_text);
  if (DWORD err = stmt.run()) return err;
  return lock.connection().changes() > 0 ? kErrorSuccess : kErrorFileNotFound;
}

DWORD Key::enum_values(std::vector<Value>& out) const {
  out.clear();
  if (!is_open()) return kErrorInvalidHandle;
  if (!(access_ & kKeyQueryValue)) return kErrorAccessDenied;

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Statement stmt = lock.connection().statement(Sql::kEnumValues);
  stmt.bind(1, id_);
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    const auto data = stmt.blob(2);
    out.push_back({codepage::utf8_to_wide(stmt.text(0)), static_cast<DWORD>(stmt.integer(1)),
                   std::vector<unsigned char>(data.begin(), data.end())});
  }
  return detail::store_error(rc);
}

DWORD Key::enum_subkeys(std::vector<std::wstring>& out) const {
  out.clear();
  if (!is_open()) return kErrorInvalidHandle;
  if (!(access_ & kKeyEnumerateSubKeys)) return kErrorAccessDenied;

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Statement stmt = lock.connection().statement(Sql::kEnumSubkeys);
  stmt.bind(1, id_);
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) out.push_back(codepage::utf8_to_wide(stmt.text(0)));
  return detail::store_error(rc);
}

void close_store() { detail::store().close(); }

}  // namespace platform::registry

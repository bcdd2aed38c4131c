/*
 * Implements the local-machine registry on a SQLite store: keys are rows found by their folded
 * path, and values are rows under a key id. Each call first builds its folded text in thread-local
 * scratch buffers, then holds a StoreLock for its queries; changes with several steps run in a
 * Transaction that is committed at the end. An open Key carries the key id, display path and
 * requested access, and its value methods check that access before touching the store.
 * apply_changes checks a whole batch before it writes any change.
 */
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

// True when access asks for anything beyond read rights and view flags; a key that denies full
// access opens only for requests where this is false.
bool exceeds_read(DWORD access) { return (access & ~(kKeyRead | kViewFlags)) != 0; }

// Text buffers for the lookup forms of paths and names, reused so the hot paths do not allocate.
struct Scratch {
  std::string path;
  std::string name;
  std::string spelled;
};

// One set per thread, so concurrent calls never share buffers; a returned reference stays valid
// only until the same thread refills that buffer.
Scratch& scratch() {
  thread_local Scratch buffers;
  return buffers;
}

// Keeps the caller's spelling; only the inserted redirect has its own. Example: Software\Vendor in
// the 32-bit view becomes Software\Wow6432Node\Vendor.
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
  // No row means no key has this path; column 0 is the id and column 1 the deny flag.
  if (rc == SQLITE_DONE) return {kErrorFileNotFound};
  if (rc != SQLITE_ROW) return {detail::store_error(rc)};
  return {kErrorSuccess, stmt.integer(0), stmt.integer(1) != 0};
}

bool has_line_break(std::wstring_view text) { return text.find_first_of(L"\r\n") != std::wstring_view::npos; }

// kErrorInvalidParameter for a stored path that no key may have: an empty element, a line break
// in a name, more than kMaxKeyDepth elements. The empty path is the root.
DWORD check_key_path(std::wstring_view spelled) {
  if (spelled.empty()) return kErrorSuccess;
  std::size_t depth = 0;
  // `<=` lets the last element, which has no backslash after it, be counted; end == start catches
  // an empty element such as the one in a\\b.
  for (std::size_t start = 0; start <= spelled.size();) {
    const std::size_t end = std::min(spelled.find(L'\\', start), spelled.size());
    if (end == start || ++depth > kMaxKeyDepth) return kErrorInvalidParameter;
    start = end + 1;
  }
  return has_line_break(spelled) ? kErrorInvalidParameter : kErrorSuccess;
}

// Finds the key of a checked stored path, making it and its missing parents; inside a transaction.
DWORD make_key(Connection& connection, std::wstring_view spelled, FoundKey& key, bool& made) {
  key = {kErrorSuccess, detail::kRootKeyId, false};
  made = false;
  std::string folded;
  std::string name;
  // Grows `folded` one element at a time: for A\B\C it looks up a, a\b and a\b\c, and inserts each
  // missing key under the id of the one before.
  for (std::size_t start = 0; !spelled.empty() && start <= spelled.size();) {
    const std::size_t end = std::min(spelled.find(L'\\', start), spelled.size());
    const std::wstring_view element = spelled.substr(start, end - start);
    start = end + 1;
    if (!folded.empty()) folded += '\\';
    detail::append_folded(element, folded);

    const FoundKey parent = key;
    key = find_key(connection, folded);
    // `made` ends up describing only the last element, so create_key reports whether the requested
    // key itself was new.
    made = key.error == kErrorFileNotFound;
    if (!made && key.error) return key.error;
    if (made) {
      name.clear();
      detail::append_utf8(element, name);
      Statement insert = connection.statement(Sql::kInsertKey);
      insert.bind(1, parent.id).bind(2, folded).bind(3, name);
      if (DWORD err = insert.run()) return err;
      // A newly inserted key never denies full access.
      key = {kErrorSuccess, connection.last_insert_id(), false};
    }
  }
  return kErrorSuccess;
}

// Deletes a key and everything below it, deepest keys first; inside a transaction.
DWORD delete_tree(Connection& connection, std::int64_t id) {
  std::vector<std::int64_t> ids;
  {
    // All ids are gathered and this statement is closed before any delete runs.
    Statement subtree = connection.statement(Sql::kSubtree);
    subtree.bind(1, id);
    int rc;
    while ((rc = subtree.step()) == SQLITE_ROW) ids.push_back(subtree.integer(0));
    if (rc != SQLITE_DONE) return detail::store_error(rc);
  }
  for (std::int64_t each : ids) {
    Statement remove = connection.statement(Sql::kDeleteKey);
    remove.bind(1, each);
    if (DWORD err = remove.run()) return err;
  }
  return kErrorSuccess;
}

// The value query's contract: size and type only without a buffer, kErrorMoreData (nothing
// copied) when the buffer is short; `*size` always ends as the value's size.
DWORD deliver(DWORD stored_type, std::span<const unsigned char> bytes, DWORD* type, void* data, DWORD* size) {
  // A buffer without a size to check it against is refused.
  if (data && !size) return kErrorInvalidParameter;
  if (type) *type = stored_type;
  if (!size) return kErrorSuccess;
  const auto needed = static_cast<DWORD>(bytes.size());
  // Example: a 12-byte value with *size 8 sets *size to 12 and copies nothing.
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
  // Parameter 1, the key id or the path, is bound by the caller.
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
  // The store has only the local-machine root.
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  const detail::ViewedPath viewed = detail::view_path(path, access);
  std::string& folded = scratch().path;
  detail::fold_path(viewed, folded);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  const FoundKey key = find_key(lock.connection(), folded);
  if (key.error) return key.error;
  // A key that denies full access still opens for read-only requests.
  if (key.deny_full_access && exceeds_read(access)) return kErrorAccessDenied;
  out.id_ = key.id;
  // The Key keeps the display path, with any Wow6432Node inserted, not the folded form.
  out.path_ = display_path(viewed);
  out.access_ = access;
  return kErrorSuccess;
}

DWORD create_key(Root root, std::wstring_view path, DWORD access, Key& out, bool* created) {
  out = Key{};
  if (created) *created = false;
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  // The path is checked in display spelling, after the view redirect, because that is the spelling
  // make_key stores.
  std::wstring spelled = display_path(detail::view_path(path, access));
  if (DWORD err = check_key_path(spelled)) return err;

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Connection& connection = lock.connection();
  detail::Transaction transaction(connection);
  // begun() yields an error code, zero when the transaction started.
  if (transaction.begun()) return transaction.begun();

  FoundKey key;
  bool made = false;
  if (DWORD err = make_key(connection, spelled, key, made)) return err;
  // Checked only after make_key, since the key may not exist before it.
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
  // Column 0 is the key's deny flag; a row exists only when the key does, so a missing key reports
  // kErrorFileNotFound before any access check.
  if (stmt.integer(0) != 0 && exceeds_read(access)) return kErrorAccessDenied;
  if (!(access & kKeyQueryValue)) return kErrorAccessDenied;
  // A null type means the key exists but has no value of that name.
  if (stmt.is_null(1)) return kErrorFileNotFound;
  return deliver(static_cast<DWORD>(stmt.integer(1)), stmt.blob(2), type, data, size);
}

DWORD set_value_at(Root root, std::wstring_view path, DWORD access, std::wstring_view name, DWORD type,
                   const void* data, DWORD size) {
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  if ((!data && size) || has_line_break(name)) return kErrorInvalidParameter;
  const std::string& path_text = folded_path(path, access);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Connection& connection = lock.connection();
  // When a row is written, changes() is above zero and the call is done.
  if (access & kKeySetValue) {
    Statement stmt = connection.statement(Sql::kSetValueAt);
    stmt.bind(1, path_text);
    bind_value(stmt, folded_name(name), spelled_name(name), type, data, size);
    if (DWORD err = stmt.run()) return err;
    if (connection.changes() > 0) return kErrorSuccess;
  }
  // Nothing was written: the key is missing, or refuses this access.
  const FoundKey key = find_key(connection, path_text);
  // Also reached without kKeySetValue, when no write is tried: an existing key then gives
  // kErrorAccessDenied.
  return key.error ? key.error : kErrorAccessDenied;
}

DWORD delete_key_tree(Root root, std::wstring_view path, DWORD view_flags) {
  if (root != Root::kLocalMachine) return kErrorInvalidHandle;
  // Only the view bits of view_flags take part in choosing the path.
  const std::string& path_text = folded_path(path, view_flags & kViewFlags);

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Connection& connection = lock.connection();
  detail::Transaction transaction(connection);
  if (transaction.begun()) return transaction.begun();
  const FoundKey key = find_key(connection, path_text);
  if (key.error) return key.error;
  // The root key and keys that deny full access are never deleted.
  if (key.id == detail::kRootKeyId || key.deny_full_access) return kErrorAccessDenied;
  if (DWORD err = delete_tree(connection, key.id)) return err;
  return transaction.commit();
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
  // No row updated means no key has this path.
  return lock.connection().changes() > 0 ? kErrorSuccess : kErrorFileNotFound;
}

std::optional<bool> deny_full_access(Root root, std::wstring_view path, DWORD view_flags) {
  if (root != Root::kLocalMachine) return std::nullopt;
  const std::string& path_text = folded_path(path, view_flags & kViewFlags);

  StoreLock lock(detail::store());
  // nullopt stands alike for a wrong root, a store failure and a missing key.
  if (lock.status()) return std::nullopt;
  const FoundKey key = find_key(lock.connection(), path_text);
  if (key.error) return std::nullopt;
  return key.deny_full_access;
}

DWORD Key::query_value(std::wstring_view name, DWORD* type, void* data, DWORD* size) const {
  if (!is_open()) return kErrorInvalidHandle;
  if (!(access_ & kKeyQueryValue)) return kErrorAccessDenied;
  // Access is checked against the rights the Key was opened with, not against the key's current
  // deny flag.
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
  if ((!data && size) || has_line_break(name)) return kErrorInvalidParameter;

  StoreLock lock(detail::store());
  if (lock.status()) return lock.status();
  Statement stmt = lock.connection().statement(Sql::kSetValue);
  stmt.bind(1, id_);
  bind_value(stmt, folded_name(name), spelled_name(name), type, data, size);
  const int rc = stmt.step();
  // A foreign-key failure means the key row was deleted after this Key was opened.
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
  // Deleting a name that is not there reports kErrorFileNotFound.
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
    // Each row is copied into owned storage before the next step.
    out.push_back({codepage::utf8_to_wide(stmt.text(0)), static_cast<DWORD>(stmt.integer(1)),
                   std::vector<unsigned char>(data.begin(), data.end())});
  }
  // Values gathered before a failing step stay in `out`.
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

namespace {

// Whether `folded` is `deleted` or lies below it.
bool lies_in(std::string_view folded, std::string_view deleted) {
  // The backslash check keeps a\bc from counting as lying below a\b.
  return folded.starts_with(deleted) && (folded.size() == deleted.size() || folded[deleted.size()] == '\\');
}

// The checks of a batch before its first write: each change against the store as it is, with what
// earlier changes delete taken away (keys the batch makes never deny full access).
DWORD check_batch(Connection& connection, std::span<const Change> changes, DWORD view_flags, std::size_t& failed) {
  std::vector<std::string> deleted;
  std::string folded;
  // `failed` is the index of the change being checked, so an early return leaves it pointing at
  // the change that failed.
  for (failed = 0; failed < changes.size(); ++failed) {
    const Change& change = changes[failed];
    const detail::ViewedPath viewed = detail::view_path(change.path, view_flags);
    if (change.kind == Change::Kind::kCreateKey) {
      if (DWORD err = check_key_path(display_path(viewed))) return err;
    } else if (change.kind == Change::Kind::kSetValue && has_line_break(change.name)) {
      return kErrorInvalidParameter;
    }
    detail::fold_path(viewed, folded);
    // A key inside a tree that an earlier change deletes no longer counts, so its deny flag cannot
    // refuse later changes.
    const bool gone = std::any_of(deleted.begin(), deleted.end(), [&](const std::string& d) { return lies_in(folded, d); });
    const FoundKey key = find_key(connection, folded);
    if (key.error && key.error != kErrorFileNotFound) return key.error;
    if (change.kind == Change::Kind::kDeleteTree) {
      // Deleting a missing key is allowed; its path is still recorded, so later changes below it
      // are treated as acting on new keys.
      if (!key.error && !gone && (key.id == detail::kRootKeyId || key.deny_full_access)) return kErrorAccessDenied;
      deleted.push_back(folded);
    } else if (!key.error && !gone && key.deny_full_access) {
      return kErrorAccessDenied;
    }
  }
  return kErrorSuccess;
}

DWORD apply_change(Connection& connection, const Change& change, DWORD view_flags) {
  const detail::ViewedPath viewed = detail::view_path(change.path, view_flags);
  std::string& folded = scratch().path;
  detail::fold_path(viewed, folded);
  switch (change.kind) {
    case Change::Kind::kDeleteTree: {
      const FoundKey key = find_key(connection, folded);
      // A tree already gone, for example removed by an earlier change in the same batch, is not an
      // error.
      if (key.error == kErrorFileNotFound) return kErrorSuccess;
      if (key.error) return key.error;
      if (key.id == detail::kRootKeyId || key.deny_full_access) return kErrorAccessDenied;
      return delete_tree(connection, key.id);
    }
    case Change::Kind::kCreateKey: {
      FoundKey key;
      bool made = false;
      if (DWORD err = make_key(connection, display_path(viewed), key, made)) return err;
      // An existing key that denies full access refuses creation; a key just made never does.
      return key.deny_full_access ? kErrorAccessDenied : kErrorSuccess;
    }
    case Change::Kind::kSetValue:
    case Change::Kind::kDeleteValue: {
      const FoundKey key = find_key(connection, folded);
      if (key.error) return key.error;
      if (key.deny_full_access) return kErrorAccessDenied;
      if (change.kind == Change::Kind::kDeleteValue) {
        Statement stmt = connection.statement(Sql::kDeleteValue);
        stmt.bind(1, key.id);
        stmt.bind(2, folded_name(change.name));
        return stmt.run();
      }
      Statement stmt = connection.statement(Sql::kSetValue);
      stmt.bind(1, key.id);
      bind_value(stmt, folded_name(change.name), spelled_name(change.name), change.type, change.data.data(),
                 static_cast<DWORD>(change.data.size()));
      return stmt.run();
    }
  }
  return kErrorInvalidParameter;
}

}  // namespace

DWORD apply_changes(std::span<const Change> changes, DWORD view_flags, std::size_t* failed) {
  // Starts at changes.size(), so a lock or transaction failure points at no particular change.
  std::size_t index = changes.size();
  DWORD err = [&]() -> DWORD {
    StoreLock lock(detail::store());
    if (lock.status()) return lock.status();
    Connection& connection = lock.connection();
    detail::Transaction transaction(connection);
    if (transaction.begun()) return transaction.begun();
    // check_batch sets `index` to the first change it refuses.
    if (DWORD checked = check_batch(connection, changes, view_flags & kViewFlags, index)) return checked;
    for (index = 0; index < changes.size(); ++index) {
      if (DWORD applied = apply_change(connection, changes[index], view_flags & kViewFlags)) return applied;
    }
    // After the loop, success leaves *failed equal to changes.size().
    index = changes.size();
    return transaction.commit();
  }();
  if (failed) *failed = index;
  return err;
}

DWORD verify_store() { return detail::store().verify(); }

std::string store_failure() { return detail::store().failure(); }

void close_store() { detail::store().close(); }

}  // namespace platform::registry

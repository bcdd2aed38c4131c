#include "registry/store.h"

#include <array>

namespace platform::registry::detail {
namespace {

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
    // kDeleteKey: its values go with it by cascade (subkeys are deleted first, see kSubtree).
    "DELETE FROM keys WHERE id = ?1",
    // kSubtree: a key and every key below it, deepest first, so each delete cascades one level only
    // (a cascade through a deep chain would meet SQLite's trigger recursion limit).
    "WITH RECURSIVE sub(id, depth) AS (SELECT ?1, 0 UNION ALL "
    "SELECT k.id, sub.depth + 1 FROM keys k JOIN sub ON k.parent = sub.id) "
    "SELECT id FROM sub ORDER BY depth DESC",
    // kSetDeny
    "UPDATE keys SET deny_full_access = ?2 WHERE path = ?1",
};

}  // namespace

sqlite::Store& store() {
  static sqlite::Store instance({"registry.db", kSchema, kStatements});
  return instance;
}

}  // namespace platform::registry::detail

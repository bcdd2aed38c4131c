#pragma once
// The registry: keys under HKEY_LOCAL_MACHINE with case-insensitive names and typed raw values,
// kept in registry.db (SQLite, WAL) under the machine root and shared by every process.
// Opening, reading and writing never create a key; only create_key does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::registry {

enum class Root { kNone, kLocalMachine };

// Access rights and view flags.
inline constexpr DWORD kKeyQueryValue = 0x0001;
inline constexpr DWORD kKeySetValue = 0x0002;
inline constexpr DWORD kKeyCreateSubKey = 0x0004;
inline constexpr DWORD kKeyEnumerateSubKeys = 0x0008;
inline constexpr DWORD kKeyNotify = 0x0010;
inline constexpr DWORD kKeyWow64_64Key = 0x0100;
inline constexpr DWORD kKeyWow64_32Key = 0x0200;
inline constexpr DWORD kKeyRead = 0x20019;
inline constexpr DWORD kKeyWrite = 0x20006;
inline constexpr DWORD kKeyAllAccess = 0xF003F;

// Value types.
inline constexpr DWORD kRegNone = 0;
inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegExpandSz = 2;
inline constexpr DWORD kRegBinary = 3;
inline constexpr DWORD kRegDword = 4;
inline constexpr DWORD kRegMultiSz = 7;
inline constexpr DWORD kRegQword = 11;

// The deepest a key may lie below HKEY_LOCAL_MACHINE (SOFTWARE\A is two levels down), as in the
// registry the suite was written for; create_key refuses a deeper path.
inline constexpr std::size_t kMaxKeyDepth = 512;

// Which view a path lands in: a 32-bit program's SOFTWARE\X is SOFTWARE\Wow6432Node\X unless it
// asks for kKeyWow64_64Key; a 64-bit program's is redirected only with kKeyWow64_32Key.
// Returns the stored path (backslash-separated, no leading or trailing backslash).
std::wstring effective_path(std::wstring_view path, DWORD access);

struct Value {
  std::wstring name;
  DWORD type = kRegNone;
  std::vector<unsigned char> data;
};

// An open key. Closing is the destructor.
class Key {
 public:
  Key() = default;
  Key(Key&&) noexcept = default;
  Key& operator=(Key&&) noexcept = default;
  ~Key() = default;

  bool is_open() const { return id_ != 0; }
  const std::wstring& path() const { return path_; }
  DWORD access() const { return access_; }

  // As the platform's value query: with `data` null only the size and type are returned; a
  // buffer smaller than the value gives kErrorMoreData with `*size` set to the value's size and
  // nothing copied; a missing value gives kErrorFileNotFound. `type` may be null. `*size` is in/out.
  DWORD query_value(std::wstring_view name, DWORD* type, void* data, DWORD* size) const;
  // kErrorKeyDeleted when the key was deleted after it was opened; kErrorInvalidParameter for a
  // name holding a line break (CR or LF), which no .reg file could carry.
  DWORD set_value(std::wstring_view name, DWORD type, const void* data, DWORD size);
  // kErrorFileNotFound when there is no such value.
  DWORD delete_value(std::wstring_view name);

  // Values and subkey names as first spelled, ordered by name without regard to case.
  DWORD enum_values(std::vector<Value>& out) const;
  DWORD enum_subkeys(std::vector<std::wstring>& out) const;

 private:
  friend DWORD open_key(Root, std::wstring_view, DWORD, Key&);
  friend DWORD create_key(Root, std::wstring_view, DWORD, Key&, bool*);
  std::int64_t id_ = 0;
  std::wstring path_;
  DWORD access_ = 0;
};

// Opens an existing key. kErrorFileNotFound when it is missing, kErrorAccessDenied when it asks
// for more than kKeyRead on a key that denies full access, kErrorInvalidHandle for Root::kNone.
// Queries need kKeyQueryValue, writes and deletes kKeySetValue, subkey listing kKeyEnumerateSubKeys.
DWORD open_key(Root root, std::wstring_view path, DWORD access, Key& out);
// Opens the key, creating it and every missing parent. kErrorInvalidParameter for an empty element
// such as "A\\B", an element holding a line break (CR or LF) or a path deeper than kMaxKeyDepth
// (counted as stored, Wow6432Node included). `created` (optional) tells whether the key itself was made.
DWORD create_key(Root root, std::wstring_view path, DWORD access, Key& out, bool* created);

// For callers that open a key for one call only: the results of open_key followed by
// query_value / set_value, done in a single lookup.
DWORD query_value_at(Root root, std::wstring_view path, DWORD access, std::wstring_view name, DWORD* type, void* data,
                     DWORD* size);
DWORD set_value_at(Root root, std::wstring_view path, DWORD access, std::wstring_view name, DWORD type,
                   const void* data, DWORD size);

// Deletes a key with all its subkeys and values. kErrorAccessDenied for the root and for a key
// that denies full access.
DWORD delete_key_tree(Root root, std::wstring_view path, DWORD view_flags);
// Sets or clears the flag that makes the key refuse any open asking more than read access.
DWORD set_deny_full_access(Root root, std::wstring_view path, DWORD view_flags, bool deny);
std::optional<bool> deny_full_access(Root root, std::wstring_view path, DWORD view_flags);

// One change of a batch given to apply_changes.
struct Change {
  enum class Kind { kDeleteTree, kCreateKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kCreateKey;
  std::wstring path;
  std::wstring name;  // the value's, for kSetValue and kDeleteValue
  DWORD type = kRegNone;
  std::vector<unsigned char> data;
};

// Applies `changes` in order as one transaction: all of them land, or none (a failure, or the end of
// the process part-way, leaves the store as it was). Before the first write the whole batch is
// checked: a delete of the root or of a key that denies full access, or a key created or written
// that denies it (unless an earlier change of the batch deleted it), refuses the batch with
// kErrorAccessDenied; a bad key path or value name as create_key and Key::set_value refuse them.
// kSetValue and kDeleteValue need their key to exist by then (kErrorFileNotFound); deleting a key or
// value that is not there is no failure. `failed` (optional) receives the index of the change that
// failed (the number of changes when the store itself failed). Paths are seen through `view_flags` as in delete_key_tree.
DWORD apply_changes(std::span<const Change> changes, DWORD view_flags, std::size_t* failed);

// Checks the whole store file (SQLite's quick_check). kErrorFileCorrupt when it is damaged; every
// operation gives it too when it meets damage. store_failure() then says what is wrong.
DWORD verify_store();
// The store file and SQLite's reason for this thread's last registry operation that failed in the
// store ("/m/registry.db: file is not a database"); empty when the last one did not.
std::string store_failure();

// Closes this process's connection to the store (it reopens on next use). For tests and forks.
void close_store();

}  // namespace platform::registry

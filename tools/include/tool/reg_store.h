#pragma once
// Moves .reg sections into and out of the registry. Paths are the stored ones (Wow6432Node
// written out), opened in the 64-bit view so nothing is redirected again.

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "tool/reg_file.h"

namespace tool {

inline constexpr platform::DWORD kStoredView = platform::registry::kKeyWow64_64Key;

// Applies the sections in order, all of them or none (one registry transaction, rights checked
// before the first write): [-key] deletes a tree (a missing one is fine), [key] creates the key and
// sets or deletes its values (a missing value to delete is fine). On failure returns its code with
// `failed_key` naming the key (left alone when the store itself failed).
platform::DWORD apply_reg_file(const RegFile& file, std::wstring& failed_key);

// The key at `path` and its whole subtree, parents before children.
platform::DWORD read_key_tree(std::wstring_view path, RegFile& out);

// One value of an open key, with its data.
platform::DWORD read_value(const platform::registry::Key& key, std::wstring_view name, platform::registry::Value& out);

}  // namespace tool

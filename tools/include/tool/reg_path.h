#pragma once
// Registry key paths as users and .reg files write them: "HKEY_LOCAL_MACHINE\..." or "HKLM\..."
// or a bare path below HKEY_LOCAL_MACHINE, turned into the store's backslash-separated form.

#include <optional>
#include <string>
#include <string_view>

namespace tool {

inline constexpr std::string_view kLocalMachineName = "HKEY_LOCAL_MACHINE";

// The path below HKEY_LOCAL_MACHINE (no leading or trailing backslash), or nothing with `error`
// set. `require_root` insists on the root prefix, as .reg sections do; `allow_root_itself` takes
// HKEY_LOCAL_MACHINE alone (the empty path) for the commands that read it.
std::optional<std::wstring> normalize_key_path(std::string_view utf8_path, bool require_root, std::string& error,
                                               bool allow_root_itself = false);

// Why the registry would refuse a key at `path` (below HKEY_LOCAL_MACHINE, as stored): a line break
// in a name, more than platform::registry::kMaxKeyDepth levels; nothing when it is fine.
std::optional<std::string> key_path_problem(std::wstring_view path);

// "HKEY_LOCAL_MACHINE\<path>" in UTF-8, for output.
std::string display_key_path(std::wstring_view path);

}  // namespace tool

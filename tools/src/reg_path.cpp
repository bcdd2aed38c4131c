/*
 * Checks and normalizes key paths under HKEY_LOCAL_MACHINE, the only hive accepted.
 * normalize_key_path strips a long or short root name, rejects other hives, trims outer
 * backslashes and passes the rest to key_path_problem, which checks line breaks and depth. The
 * result is a wide path relative to the root, which display_key_path turns back into a full name.
 */
#include "tool/reg_path.h"

#include <algorithm>
#include <cctype>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace tool {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Removes a root prefix ("HKEY_LOCAL_MACHINE" or "HKLM", alone or followed by a backslash).
bool strip_root(std::string_view& path) {
  for (std::string_view root : {kLocalMachineName, std::string_view("HKLM")}) {
    if (!starts_with_nocase(path, root)) continue;
    std::string_view rest = path.substr(root.size());
    // Example: "HKLMSoftware" keeps its root because the next character is no backslash, while
    // "hklm\Software" becomes "\Software".
    if (rest.empty() || rest.front() == '\\') {
      path = rest;
      return true;
    }
  }
  return false;
}

// "HKCU\..." and the other short names of the hives that are not HKEY_LOCAL_MACHINE.
bool names_other_short_hive(std::string_view path) {
  const std::string_view first = path.substr(0, path.find('\\'));
  for (std::string_view hive : {"HKCU", "HKCR", "HKU", "HKCC"}) {
    if (first.size() == hive.size() && starts_with_nocase(first, hive)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::wstring> normalize_key_path(std::string_view path, bool require_root, std::string& error,
                                               bool allow_root_itself) {
  bool had_root = strip_root(path);
  // A path naming another hive, long or short, gets its own message rather than the missing-root
  // one.
  if (!had_root && (starts_with_nocase(path, "HKEY_") || names_other_short_hive(path))) {
    error = "only HKEY_LOCAL_MACHINE keys are supported";
    return std::nullopt;
  }
  if (require_root && !had_root) {
    error = "key path must start with HKEY_LOCAL_MACHINE\\";
    return std::nullopt;
  }
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  // Example: "HKLM\Software\" is "Software" by now; a bare "HKLM" is empty here and is accepted
  // only when allow_root_itself is set.
  if (path.empty() && allow_root_itself) return std::wstring();
  if (path.empty()) {
    error = "a key below HKEY_LOCAL_MACHINE is required";
    return std::nullopt;
  }
  // Inner empty components are looked for only once the outer backslashes are gone.
  if (path.find("\\\\") != std::string_view::npos) {
    error = "key path has an empty component";
    return std::nullopt;
  }
  std::wstring wide = platform::codepage::utf8_to_wide(path);
  if (auto problem = key_path_problem(wide)) {
    error = std::move(*problem);
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> key_path_problem(std::wstring_view path) {
  if (path.find_first_of(L"\r\n") != std::wstring_view::npos) return "a key name cannot hold a line break";
  // Depth counts components: "A\B\C" has two backslashes and depth 3, and the empty path, the root
  // itself, has depth 0.
  const std::size_t depth = path.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), L'\\'));
  if (depth > platform::registry::kMaxKeyDepth) {
    return "the key path is " + std::to_string(depth) + " levels deep; a key lies at most " +
           std::to_string(platform::registry::kMaxKeyDepth) + " levels below " + std::string(kLocalMachineName);
  }
  return std::nullopt;
}

std::string display_key_path(std::wstring_view path) {
  // The empty path shows as the root name alone, matching what allow_root_itself accepts.
  if (path.empty()) return std::string(kLocalMachineName);
  return std::string(kLocalMachineName) + "\\" + platform::codepage::wide_to_utf8(path);
}

}  // namespace tool

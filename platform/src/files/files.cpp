/*
 * Maps drive-letter paths onto the host, under machine_root()/dosdevices, where each drive is a
 * symbolic link named by its lower-case letter and a colon. map_path matches each component
 * against the real folder while ignoring ASCII case, so an existing entry keeps its on-disk
 * spelling. After the first component that is not found, the rest are appended as spelled.
 * ensure_drive_c and map_drive create the drive links.
 */
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "platform/app.h"
#include "platform/codepage.h"

namespace fs = std::filesystem;

namespace platform::files {
namespace {

std::string lower_ascii(std::string s) {
  // Each char is passed as unsigned char, so bytes above 127 are valid arguments to tolower.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Splits on both kinds of slash and drops empty pieces, so "\\a//b\\" gives "a" and "b".
std::vector<std::string> split_components(std::string_view rest) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// The entry of `dir` whose name equals `name` ignoring case, preferring an exact match.
std::optional<std::string> find_entry(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  // An exact name is tried first. An error from exists counts as not found.
  if (fs::exists(dir / name, ec)) return name;
  const std::string wanted = lower_ascii(name);
  // The scan stops at the first iteration error. Non-ASCII letters must match exactly.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    if (lower_ascii(candidate) == wanted) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> map_path(std::wstring_view windows_path) {
  std::string path = codepage::wide_to_utf8(windows_path);
  if (path.rfind("\\\\?\\", 0) == 0) path.erase(0, 4);
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return std::nullopt;
  // The letter is lowered, so "D:\x" is looked up under dosdevices/d:.
  fs::path drive = app::machine_root() / "dosdevices" / (std::string(1, static_cast<char>(std::tolower(path[0]))) + ":");
  std::error_code ec;
  if (!fs::exists(drive, ec)) return std::nullopt;
  fs::path current = drive;
  bool resolving = true;
  for (const auto& part : split_components(std::string_view(path).substr(2))) {
    // ".." and "." cannot climb out of the drive: they are dropped like the shell's canonical form does.
    if (part == ".") continue;
    // A ".." at the drive root is ignored.
    if (part == "..") {
      if (current != drive) current = current.parent_path();
      continue;
    }
    // Once a component is missing, nothing below it can exist. Example: in C:\Windows\New\a.txt,
    // where New is missing, "Windows" takes the on-disk spelling and "New\a.txt" is appended as
    // given.
    if (resolving) {
      if (auto found = find_entry(current, part)) {
        current /= *found;
        continue;
      }
      resolving = false;
    }
    current /= part;
  }
  return current;
}

std::optional<fs::path> map_path_ansi(std::string_view windows_path_cp932) {
  return map_path(codepage::ansi_to_wide(windows_path_cp932));
}

bool file_exists(std::wstring_view windows_path) {
  auto mapped = map_path(windows_path);
  std::error_code ec;
  return mapped && fs::exists(*mapped, ec);
}

bool is_directory(std::wstring_view windows_path) {
  auto mapped = map_path(windows_path);
  std::error_code ec;
  return mapped && fs::is_directory(*mapped, ec);
}

void ensure_drive_c() {
  std::error_code ec;
  fs::create_directories(app::machine_root() / "drive_c", ec);
  fs::path link = app::machine_root() / "dosdevices" / "c:";
  // symlink_status looks at the link itself, so an existing link is kept even when it dangles. The
  // relative target resolves against dosdevices.
  if (!fs::exists(fs::symlink_status(link, ec))) {
    fs::create_directories(link.parent_path(), ec);
    fs::create_directory_symlink("../drive_c", link, ec);
  }
}

bool map_drive(char letter, const fs::path& target) {
  if (!std::isalpha(static_cast<unsigned char>(letter))) return false;
  std::error_code ec;
  fs::path dir = app::machine_root() / "dosdevices";
  fs::create_directories(dir, ec);
  fs::path link = dir / (std::string(1, static_cast<char>(std::tolower(letter))) + ":");
  // Any existing link is replaced. The result reflects only the symlink creation, because each
  // call overwrites ec.
  fs::remove(link, ec);
  fs::create_directory_symlink(fs::absolute(target), link, ec);
  return !ec;
}

}  // namespace platform::files

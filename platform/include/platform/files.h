#pragma once
// Windows paths as the suite writes them, mapped onto the machine: drive letters through
// dosdevices/ under the machine root, each component resolved case-insensitively.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// "C:\Windows\SysWOW64\Vorlane\raiderr.wav" -> <root>/dosdevices/c:/Windows/SysWOW64/Vorlane/raiderr.wav,
// with each existing component matched case-insensitively. Missing trailing components keep the
// given spelling. Nothing when the path has no drive letter or the drive is not mapped.
std::optional<std::filesystem::path> map_path(std::wstring_view windows_path);
std::optional<std::filesystem::path> map_path_ansi(std::string_view windows_path_cp932);

bool file_exists(std::wstring_view windows_path);       // a file or a folder, as the shell's test
bool is_directory(std::wstring_view windows_path);

// Creates dosdevices/c: -> ../drive_c (and drive_c) when missing.
void ensure_drive_c();
// Maps `letter` to `target`.
bool map_drive(char letter, const std::filesystem::path& target);

}  // namespace platform::files

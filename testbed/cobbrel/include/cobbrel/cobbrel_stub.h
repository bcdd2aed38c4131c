#pragma once
// The stand-in for the device-control tool Cobbrel on a machine: placed at its fixed path, told
// which exit code to answer per operation, and asked which argument lines it was started with.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cobbrel_stub {

// "C:\Windows\SysWOW64\TamblorNAS" on the current machine root; nothing when C: is not mapped.
std::optional<std::filesystem::path> tool_folder();

// Copies the script to <folder>/Cobbrel.exe (executable) and clears its log and answers. An error
// text, empty on success.
std::string install();

// Makes the tool end with `exit_code` when its first argument is `operation` (1 query, 3 remove).
bool set_answer(int operation, int exit_code);

// The argument lines of every start so far, oldest first.
std::vector<std::string> calls();

}  // namespace cobbrel_stub

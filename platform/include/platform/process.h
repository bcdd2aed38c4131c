#pragma once
// Starting a program from a command line as the suite writes it (the usual quoting rules, a program
// path with a drive letter mapped onto the machine), waiting for it with a time-out, its exit code.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sync.h"
#include "platform/types.h"

namespace platform::process {

// Creation flags. There is no console to create: a new console starts the program in a session
// (and process group) of its own, detached from the caller's terminal. No window is accepted as is.
inline constexpr DWORD kCreateNewConsole = 0x00000010;
inline constexpr DWORD kCreateNoWindow = 0x08000000;

// Splits a command line: words are separated by blanks; a double quote starts or ends a quoted
// part; 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote; inside
// quotes "" is a literal quote. The first word ends at its closing quote and takes backslashes as is.
std::vector<std::string> split_command_line(std::string_view command_line);

// The file to execute for a program path: one with a drive letter is mapped through the machine's
// drives; any other is a Linux path (a bare name is looked up in PATH when started).
std::optional<std::filesystem::path> resolve_program(std::string_view program);

struct StartOptions {
  DWORD creation_flags = 0;  // kCreateNewConsole, kCreateNoWindow
  bool hide_window = false;  // the hidden show state; there is no window to hide
  // Standard output and error appended to this file (created when missing); else inherited.
  std::optional<std::filesystem::path> output;
  // Added to the inherited environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
};

// A started process. Signalled (as a Waitable) once it has ended. Dropping the object neither
// waits for nor ends the process; one still running is reaped in the background when it ends.
class Process final : public Waitable {
 public:
  // Starts `command_line` (UTF-8). kErrorFileNotFound when the program is missing,
  // kErrorAccessDenied when it may not be run, kErrorInvalidParameter for an empty command line.
  static DWORD start(std::string_view command_line, const StartOptions& options, std::unique_ptr<Process>& out);

  Process(pid_t pid, OwnedFd pidfd, bool group_leader);
  ~Process() override;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // kWaitObject0 once the process has ended, kWaitTimeout, or kWaitFailed. Appliance milliseconds.
  DWORD wait(DWORD timeout_ms);
  // The exit status, kStillActive while it runs; a process ended by signal N gives 128 + N.
  DWORD exit_code();
  // Kills the process (and its process group when it leads one). True when it has ended or was signalled.
  bool terminate();

  int wait_fd() const override { return pidfd_.get(); }
  bool acquire_after_wait() override { return true; }

 private:
  bool reap_locked();

  pid_t pid_;
  OwnedFd pidfd_;
  bool group_leader_;
  std::mutex mutex_;
  std::optional<DWORD> exit_code_;
};

}  // namespace platform::process

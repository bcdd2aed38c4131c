#pragma once
// The files and folders of live objects under run/: made so that only their owner (and root) can
// open them, whatever the umask; one of ours found wider is narrowed, one of another user refused.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/sync.h"
#include "platform/types.h"

namespace platform::owner_only {

inline constexpr mode_t kFileMode = 0600;
inline constexpr mode_t kFolderMode = 0700;
// run/ itself: other users pass through to the service manager's socket, and may do nothing more.
inline constexpr mode_t kRunMode = 0711;

// kErrorSuccess, or a system error code and a line naming the path and what is wrong with it.
struct Result {
  DWORD error = kErrorSuccess;
  std::string problem;
  bool ok() const { return error == kErrorSuccess; }
};

// Opens `path` with `flags` (O_CREAT makes it kFileMode), never through a symbolic link, and checks
// what it opened: ours is set to kFileMode, another user's (neither ours nor root's) is refused.
Result open_file(const std::filesystem::path& path, int flags, OwnedFd& out);

// Makes a FIFO at `path` (which must not exist) with kFileMode exactly.
Result make_fifo(const std::filesystem::path& path);

// The folder `relative` below the machine's run/ ("" for run/ itself) in `out`: every folder on the
// way made when missing and checked as open_file checks a file, run/ set to kRunMode and the folders
// below it to kFolderMode.
Result run_folder(const std::filesystem::path& relative, std::filesystem::path& out);

}  // namespace platform::owner_only

#pragma once
// The service processes a manager has started, kept under run/ so that the next manager of the
// machine root can find what a manager that was killed left running. A process is named by its pid
// and its start time, so that a pid the system has given to another process is not mistaken for it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/owner_only.h"

namespace platform::services::records {

struct Record {
  pid_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot, as /proc/<pid>/stat gives it
  std::string name;              // the service's
};

// The start time of a process that runs; nothing for one that has ended (or is a zombie).
std::optional<std::uint64_t> start_time(pid_t pid);

// Writes run/scm-processes whole (under a temporary name, then renamed), open to the manager's user
// alone; the problem when it cannot.
owner_only::Result save(const std::vector<Record>& records);
// The records (none when there is no list yet); a list or run/ of another user is refused.
owner_only::Result load(std::vector<Record>& records);

// Ends the processes (and their process groups) that the records name and that still run: SIGTERM,
// then SIGKILL for those still there after `grace_ms` (appliance time). Each one found goes to
// `ended`. The records are emptied afterwards. The problem when the list cannot be read or emptied.
owner_only::Result end_leftovers(std::uint32_t grace_ms, const std::function<void(const Record&)>& ended);

}  // namespace platform::services::records

/*
 * Keeps the list of started service processes in run/scm-processes, one "pid start_time name" line
 * each, and ends the ones a previous manager left running. A process counts as the recorded one
 * only while /proc still shows the same pid with the same start time, so a reused pid is never
 * signalled. save builds the whole text, writes it under a ".new" name and renames it over the
 * list. end_leftovers chains load, the same-process filter, SIGTERM, a bounded wait, SIGKILL and a
 * second wait, then saves an empty list.
 */
#include "services/records.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/app.h"
#include "platform/errors.h"
#include "platform/time.h"

namespace platform::services::records {
namespace {

// Poll interval of wait_all_gone, so a deadline can be overshot by up to this much.
constexpr std::uint32_t kPollMs = 10;

// The list names processes the next manager signals, so it opens to the manager's user alone.
owner_only::Result records_path(std::filesystem::path& out) {
  std::filesystem::path run;
  owner_only::Result result = owner_only::run_folder("", run);
  if (result.ok()) out = run / "scm-processes";
  return result;
}

owner_only::Result write_all(int fd, std::string_view text, const std::filesystem::path& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // An interrupted write is retried, and a partial one advances past what was written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {error_from_errno(errno), "cannot write " + path.string() + ": " + std::strerror(errno)};
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read failure both end the loop, returning whatever was read so far.
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Still the process that was recorded.
bool same_process(const Record& record) {
  // E.g. pid 4242 was recorded with start 900; if the pid now belongs to a process that started at
  // 1500, this is false and nothing is signalled.
  const auto now = start_time(record.pid);
  return now && *now == record.start_time;
}

void signal_process(const Record& record, int signal) {
  // Checked again before each signal, so a process that ended since the last check is skipped.
  if (!same_process(record)) return;
  // A service process leads a process group of its own; its children go with it.
  if (::getpgid(record.pid) == record.pid) ::kill(-record.pid, signal);
  else ::kill(record.pid, signal);
}

bool all_gone(const std::vector<Record>& records) {
  return std::none_of(records.begin(), records.end(), same_process);
}

bool wait_all_gone(const std::vector<Record>& records, std::uint32_t timeout_ms) {
  const std::uint64_t deadline = time::deadline_after(timeout_ms);
  while (!all_gone(records)) {
    // Checked only after the test, so a process gone on the first look succeeds even with a zero
    // timeout.
    if (time::clock().monotonic_ms() >= deadline) return false;
    time::sleep_ms(kPollMs);
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // "pid (comm) state ppid ..." where comm may hold spaces and parentheses: fields go on after the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  // A zombie or dead process counts as ended, so waits treat it as gone.
  if (state == "Z" || state == "X" || state == "x") return std::nullopt;
  std::string skipped;
  // After the ')' the first field is field 3 (state); skipping the 18 fields 4 to 21 leaves field
  // 22, the start time in ticks.
  for (int field = 4; field < 22; ++field) fields >> skipped;  // ppid .. itrealvalue
  std::uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

owner_only::Result save(const std::vector<Record>& records) {
  std::filesystem::path path;
  if (auto result = records_path(path); !result.ok()) return result;
  const std::filesystem::path temporary = path.string() + ".new";
  std::ostringstream text;
  for (const auto& record : records) text << record.pid << ' ' << record.start_time << ' ' << record.name << '\n';
  {
    OwnedFd out;
    // O_TRUNC discards anything left under the temporary name by an earlier save that failed.
    if (auto result = owner_only::open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC, out); !result.ok()) return result;
    if (auto result = write_all(out.get(), text.str(), temporary); !result.ok()) return result;
  }
  std::error_code ec;
  // Rename in the same directory replaces the list at once, so a reader sees either the old list
  // or the new one, never a partial one.
  std::filesystem::rename(temporary, path, ec);
  if (ec) return {error_from_errno(ec.value()), "cannot replace " + path.string() + ": " + ec.message()};
  return {};
}

owner_only::Result load(std::vector<Record>& records) {
  records.clear();
  std::filesystem::path path;
  if (auto result = records_path(path); !result.ok()) return result;
  OwnedFd file;
  if (auto result = owner_only::open_file(path, O_RDONLY, file); !result.ok())
    return result.error == kErrorFileNotFound ? owner_only::Result{} : result;
  std::istringstream in(read_all(file.get()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Record record;
    // A line without two leading numbers is skipped rather than failing the load.
    if (!(fields >> record.pid >> record.start_time)) continue;
    fields.get();  // the one space before the name
    // The rest of the line is the name, so names may hold spaces.
    std::getline(fields, record.name);
    // A pid of 0 or below would make kill address a whole group or every process, so such a record
    // is dropped.
    if (record.pid > 0) records.push_back(std::move(record));
  }
  return {};
}

owner_only::Result end_leftovers(std::uint32_t grace_ms, const std::function<void(const Record&)>& ended) {
  std::vector<Record> recorded;
  if (auto result = load(recorded); !result.ok()) return result;
  std::vector<Record> running;
  for (auto& record : recorded) {
    if (same_process(record)) running.push_back(std::move(record));
  }
  for (const auto& record : running) {
    // Each process is reported before it is signalled.
    ended(record);
    signal_process(record, SIGTERM);
  }
  // SIGKILL follows only when the grace period passes; the whole call can take up to twice
  // grace_ms.
  if (!running.empty() && !wait_all_gone(running, grace_ms)) {
    for (const auto& record : running) signal_process(record, SIGKILL);
    wait_all_gone(running, grace_ms);
  }
  // The list is emptied even if some process survived the SIGKILL wait.
  return save({});
}

}  // namespace platform::services::records

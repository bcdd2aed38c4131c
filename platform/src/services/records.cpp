#include "services/records.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/app.h"
#include "platform/time.h"

namespace platform::services::records {
namespace {

constexpr std::uint32_t kPollMs = 10;

std::filesystem::path records_path() { return app::machine_dir("run") / "scm-processes"; }

// Still the process that was recorded.
bool same_process(const Record& record) {
  const auto now = start_time(record.pid);
  return now && *now == record.start_time;
}

void signal_process(const Record& record, int signal) {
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
  if (state == "Z" || state == "X" || state == "x") return std::nullopt;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;  // ppid .. itrealvalue
  std::uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

bool save(const std::vector<Record>& records) {
  const auto path = records_path();
  const auto temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& record : records) out << record.pid << ' ' << record.start_time << ' ' << record.name << '\n';
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

std::vector<Record> load() {
  std::vector<Record> records;
  std::ifstream in(records_path());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Record record;
    if (!(fields >> record.pid >> record.start_time)) continue;
    fields.get();  // the one space before the name
    std::getline(fields, record.name);
    if (record.pid > 0) records.push_back(std::move(record));
  }
  return records;
}

void end_leftovers(std::uint32_t grace_ms, const std::function<void(const Record&)>& ended) {
  std::vector<Record> running;
  for (auto& record : load()) {
    if (same_process(record)) running.push_back(std::move(record));
  }
  for (const auto& record : running) {
    ended(record);
    signal_process(record, SIGTERM);
  }
  if (!running.empty() && !wait_all_gone(running, grace_ms)) {
    for (const auto& record : running) signal_process(record, SIGKILL);
    wait_all_gone(running, grace_ms);
  }
  save({});
}

}  // namespace platform::services::records

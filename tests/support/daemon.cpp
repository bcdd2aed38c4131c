/*
 * Implements the helpers that tests of the service manager daemon share: real-time polling, file
 * and directory reading, counting a process's descriptors, running code as user 65534 in a forked
 * child, and the Daemon wrapper. Daemon starts `appliance svc daemon` with APPLIANCE_ROOT set and
 * counts it ready once the service manager accepts a connection while the process still runs.
 * poll_status is built on eventually, so it shares its 5 ms step and deadline.
 */
#include "daemon.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/services.h"
#include "temp_machine.h"

namespace testing_support {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    // The deadline is checked only after `done` fails, so `done` runs at least once even with zero
    // patience.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form never throws: an unreadable directory, or a failure midway, ends the loop
  // with the names gathered so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

bool poll_status(platform::services::ServiceHandle& service,
                 const std::function<bool(const platform::services::ServiceStatus&)>& done,
                 std::vector<platform::services::ServiceStatus>* seen) {
  return eventually([&] {
    platform::services::ServiceStatus status;
    // A failed query counts as not done and is left out of `seen`, so polling goes on.
    if (service.query_status(status) != platform::kErrorSuccess) return false;
    if (seen) seen->push_back(status);
    return done(status);
  });
}

int open_descriptors(pid_t pid) {
  std::error_code ec;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++count;
  // A failure at any point gives -1, not a partial count.
  return ec ? -1 : count;
}

pid_t start_as_nobody(const std::function<int()>& body) {
  // In the child, setgroups and setgid must come before setuid, since they need the root rights
  // that setuid gives up.
  const pid_t child = ::fork();
  if (child == 0) {
    // Root's supplementary groups would otherwise stay, and with them access to group-readable files.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(20);
    ::_exit(body());
  }
  return child;
}

int run_as_nobody(const std::function<int()>& body) {
  const pid_t child = start_as_nobody(body);
  if (child < 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  // A child killed by a signal maps to 128 plus its number, e.g. SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Daemon::Daemon(const std::filesystem::path& root, std::vector<std::pair<std::string, std::string>> environment,
               int descriptor_limit)
    : log_(root / "daemon.log") {
  platform::process::StartOptions options;
  options.output = log_;
  options.environment = std::move(environment);
  options.environment.emplace_back("APPLIANCE_ROOT", root.string());
  const std::string program = (bin_dir() / "appliance").string();
  // The shell uses exec after setting the limit, so the started process becomes the daemon itself.
  const std::string command =
      descriptor_limit > 0
          ? "/bin/sh -c \"ulimit -n " + std::to_string(descriptor_limit) + " && exec '" + program + "' svc daemon\""
          : "\"" + program + "\" svc daemon";
  if (platform::process::Process::start(command, options, process_) != platform::kErrorSuccess) return;
  namespace svc = platform::services;
  // The wait also ends if the process exits, and the second check then leaves ready_ false.
  ready_ = eventually([this] {
    std::unique_ptr<svc::ManagerHandle> manager;
    return svc::ManagerHandle::open(svc::kScManagerConnect, manager) == platform::kErrorSuccess ||
           process_->wait(0) == platform::kWaitObject0;
  }) && process_->wait(0) != platform::kWaitObject0;
}

Daemon::~Daemon() { stop(); }

platform::DWORD Daemon::stop() {
  // With no process (start failed, or already stopped) there is no exit code to give.
  if (!process_) return platform::kStillActive;
  ::kill(process_->pid(), SIGTERM);
  if (process_->wait(60000) != platform::kWaitObject0) {
    process_->terminate();
    process_->wait(platform::kInfinite);
    process_.reset();
    return platform::kStillActive;
  }
  const platform::DWORD code = process_->exit_code();
  process_.reset();
  return code;
}

}  // namespace testing_support

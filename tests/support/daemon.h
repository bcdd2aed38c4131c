#pragma once
// The service manager daemon (`appliance svc daemon`) on a test's machine root, and small helpers
// the tests that drive it share.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/services.h"

namespace testing_support {

// Polls `done` (real time) until it holds or `patience` runs out; sanitizer builds on a busy
// machine are slow, so the default is generous.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = std::chrono::seconds(30));

std::string read_file(const std::filesystem::path& path);
// The names of the entries in `dir`, sorted; empty when it cannot be read.
std::vector<std::string> file_names(const std::filesystem::path& dir);

// Polls a service's status until `done` holds for it; every status seen goes to `seen` when given.
bool poll_status(platform::services::ServiceHandle& service,
                 const std::function<bool(const platform::services::ServiceStatus&)>& done,
                 std::vector<platform::services::ServiceStatus>* seen = nullptr);

// The number of descriptors process `pid` has open (-1 when it cannot be read).
int open_descriptors(pid_t pid);

// Forks a child that becomes the unprivileged user nobody (65534, no supplementary groups) and
// exits with what `body` returns (20 when the switch failed); its pid. Needs root.
pid_t start_as_nobody(const std::function<int()>& body);
// start_as_nobody, then waits for the child: its exit code.
int run_as_nobody(const std::function<int()>& body);

class Daemon {
 public:
  // Starts the daemon on `root` with `environment` added, its output in root/daemon.log, and waits
  // until it answers; ready() tells whether it did. A `descriptor_limit` above 0 caps the
  // descriptors it may open (RLIMIT_NOFILE) from its start.
  explicit Daemon(const std::filesystem::path& root,
                  std::vector<std::pair<std::string, std::string>> environment = {}, int descriptor_limit = 0);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool ready() const { return ready_; }
  platform::process::Process& process() { return *process_; }
  std::string log() const { return read_file(log_); }
  // SIGTERM, then the daemon's exit code (kStillActive when it did not end in time).
  platform::DWORD stop();

 private:
  std::unique_ptr<platform::process::Process> process_;
  std::filesystem::path log_;
  bool ready_ = false;
};

}  // namespace testing_support

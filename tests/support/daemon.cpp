#include "daemon.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/services.h"
#include "temp_machine.h"

namespace testing_support {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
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

bool poll_status(platform::services::ServiceHandle& service,
                 const std::function<bool(const platform::services::ServiceStatus&)>& done,
                 std::vector<platform::services::ServiceStatus>* seen) {
  return eventually([&] {
    platform::services::ServiceStatus status;
    if (service.query_status(status) != platform::kErrorSuccess) return false;
    if (seen) seen->push_back(status);
    return done(status);
  });
}

Daemon::Daemon(const std::filesystem::path& root, std::vector<std::pair<std::string, std::string>> environment)
    : log_(root / "daemon.log") {
  platform::process::StartOptions options;
  options.output = log_;
  options.environment = std::move(environment);
  options.environment.emplace_back("APPLIANCE_ROOT", root.string());
  const std::string command = "\"" + (bin_dir() / "appliance").string() + "\" svc daemon";
  if (platform::process::Process::start(command, options, process_) != platform::kErrorSuccess) return;
  namespace svc = platform::services;
  ready_ = eventually([this] {
    std::unique_ptr<svc::ManagerHandle> manager;
    return svc::ManagerHandle::open(svc::kScManagerConnect, manager) == platform::kErrorSuccess ||
           process_->wait(0) == platform::kWaitObject0;
  }) && process_->wait(0) != platform::kWaitObject0;
}

Daemon::~Daemon() { stop(); }

platform::DWORD Daemon::stop() {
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

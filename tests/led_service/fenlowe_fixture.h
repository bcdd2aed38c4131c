/*
 * Provides the base fixture for the Fenlowe end-to-end tests. It lays down the demo machine with
 * the appliance tool, starts the manager daemon at time scale 20, installs Fenlowe and keeps a
 * handle to its service. Programs run through platform::process with APPLIANCE_ROOT set, and their
 * output is captured to a file. SetUpDemo must run before the status and control helpers, because
 * they dereference the service handle it opens. The fixture owns the daemon and stops it in the
 * destructor, and StopDaemon and StartDaemon let a test restart it.
 */
#pragma once
// The fixture of the Fenlowe end-to-end tests: the demo machine laid down by `appliance init`, the
// service manager daemon with a time scale, and the program installed and driven through the manager.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/eventlog.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sound_log.h"
#include "daemon.h"
#include "temp_machine.h"

namespace fenlowe_testing {

namespace fs = std::filesystem;
namespace svc = platform::services;
using platform::DWORD;
using testing_support::read_file;

// Passed to the daemon as the APPLIANCE_TIME_SCALE environment value.
inline constexpr char kTimeScale[] = "20";
inline constexpr char kService[] = "ZedUvuZava";
inline constexpr DWORD kLedInitFailedEventId = 0xC0000BB8;

// exitCode keeps kStillActive when the program could not be started.
struct Finished {
  DWORD exitCode = platform::kStillActive;
  std::string output;  // standard output and error
};

class FenloweService : public ::testing::Test {
 protected:
  ~FenloweService() override { StopDaemon(); }

  fs::path Bin(const char* program) const { return testing_support::bin_dir() / program; }
  fs::path Log() const { return machine.root() / "logs" / (std::string(kService) + ".log"); }
  fs::path SystemFolder() const { return machine.root() / "drive_c" / "Windows" / "SysWOW64"; }

  // Runs a program to its end on this machine.
  Finished Program(const fs::path& program, const std::vector<std::string>& args) {
    // The program and each argument are quoted so that paths and values containing spaces stay
    // whole.
    std::string command = "\"" + program.string() + "\"";
    for (const auto& arg : args) command += " \"" + arg + "\"";
    // The output file is removed first so that a run never reads an earlier run's text.
    const fs::path output = machine.root() / "program-output.txt";
    fs::remove(output);
    platform::process::StartOptions options;
    options.output = output;
    options.environment = {{"APPLIANCE_ROOT", machine.root().string()}};
    std::unique_ptr<platform::process::Process> process;
    Finished run;
    if (platform::process::Process::start(command, options, process) != platform::kErrorSuccess) return run;
    // Waits up to 60000 ms and terminates a program still running after that. The exit code is
    // read either way.
    if (process->wait(60000) != platform::kWaitObject0) process->terminate();
    run.exitCode = process->exit_code();
    run.output = read_file(output);
    return run;
  }
  Finished Tool(std::vector<std::string> args) { return Program(Bin("appliance"), args); }
  // A tool command that must succeed.
  void Run(const std::vector<std::string>& args) {
    const Finished run = Tool(args);
    // A failed ASSERT here ends only this helper, not the calling test, so the caller carries on
    // after a failure.
    ASSERT_EQ(run.exitCode, 0u) << run.output;
  }
  // A simulated disk on port 1 with a sound attribute 5, the temperature and empty 197 and 198
  // (the SMART table's ids must ascend).
  void AddDisk(const std::string& drive, const std::string& target, const std::string& temperature) {
    Run({"disk", "add", "--drive", drive, "--port", "1", "--lun", "0", "--target", target, "--model", "WDC WD40EFRX"});
    Run({"disk", "set-attr", drive, "5", "--current", "100", "--threshold", "10"});
    Run({"disk", "set-attr", drive, "194", "--raw", temperature});
    // 197 and 198 are added with no values, after 194, which keeps the ids ascending.
    for (const char* id : {"197", "198"}) Run({"disk", "set-attr", drive, id});
  }

  // The demo machine, the daemon with the time scale, Fenlowe installed.
  void SetUpDemo() {
    const Finished init = Tool({"init", "--profile", "demo"});
    ASSERT_EQ(init.exitCode, 0u) << init.output;
    // The daemon starts only after init has laid down the machine, and installing needs the
    // running daemon.
    StartDaemon();
    const Finished install = Program(Bin("Fenlowe"), {"-install"});
    ASSERT_EQ(install.exitCode, 0u) << install.output;
    std::unique_ptr<svc::ManagerHandle> manager;
    ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerConnect, manager), platform::kErrorSuccess);
    // The handle is kept in service for the status and control helpers.
    ASSERT_EQ(manager->open_service(kService, svc::kServiceAllAccess, service), platform::kErrorSuccess);
  }

  void StartDaemon() {
    daemon_ = std::make_unique<testing_support::Daemon>(
        machine.root(), std::vector<std::pair<std::string, std::string>>{{"APPLIANCE_TIME_SCALE", kTimeScale}});
    // The daemon's log is printed if it does not become ready.
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
  }
  // Resetting the pointer destroys the Daemon; when no daemon is running it does nothing.
  void StopDaemon() { daemon_.reset(); }

  svc::ServiceStatus Status() {
    svc::ServiceStatus status;
    EXPECT_EQ(service->query_status(status), platform::kErrorSuccess);
    return status;
  }
  // Polls the status until `done`; every status seen goes to `seen`.
  bool PollStatus(const std::function<bool(const svc::ServiceStatus&)>& done,
                  std::vector<svc::ServiceStatus>* seen = nullptr) {
    return testing_support::poll_status(*service, done, seen);
  }
  bool WaitForState(DWORD state) {
    return PollStatus([state](const svc::ServiceStatus& s) { return s.current_state == state; });
  }
  void StartService() {
    ASSERT_EQ(service->start({}), platform::kErrorSuccess);
    // The service's log is printed if the state is not reached.
    ASSERT_TRUE(WaitForState(svc::kServiceRunning)) << read_file(Log());
  }
  void StopService() {
    svc::ServiceStatus status;
    ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
    ASSERT_TRUE(WaitForState(svc::kServiceStopped)) << read_file(Log());
  }

  std::vector<platform::eventlog::Entry> LedInitFailures() {
    std::vector<platform::eventlog::Entry> out;
    // Keeps only application-log entries from the Fenlowe source that carry the LED init failure
    // id.
    for (auto& entry : platform::eventlog::query(platform::eventlog::kApplicationLog, L"Fenlowe"))
      if (entry.event_id == kLedInitFailedEventId) out.push_back(std::move(entry));
    return out;
  }
  std::vector<platform::sound_log::Entry> Sounds() { return platform::sound_log::load(); }

  testing_support::TempMachine machine;
  // Null until SetUpDemo opens it.
  std::unique_ptr<svc::ServiceHandle> service;

 private:
  std::unique_ptr<testing_support::Daemon> daemon_;
};

}  // namespace fenlowe_testing

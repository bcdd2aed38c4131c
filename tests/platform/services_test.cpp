/*
 * Tests drive a real service-manager daemon running on a temporary machine root, using the client
 * handles from platform/services.h. They check the registry values written at creation, state
 * changes, control relay, deletion marking, crash reporting, dispatcher admission, per-user
 * access, handling of malformed wire frames and restarts. Each fixture test starts a Daemon in
 * SetUp and opens a manager handle with full access; TearDown drops that handle before stopping
 * the daemon and expects a clean exit. Probe services run svc_probe, and tests compare its record
 * file under logs/ with the arguments and controls it should have seen. State changes arrive
 * asynchronously, so checks poll with eventually.
 */
#include "platform/services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "daemon.h"
#include "temp_machine.h"

namespace {

namespace svc = platform::services;
using platform::DWORD;
using platform::process::Process;

using testing_support::eventually;
using testing_support::read_file;

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh daemon per test means no service, registry value or event-log entry carries over
    // between tests; open would fail with the unavailable error if the daemon were not ready.
    daemon_ = std::make_unique<testing_support::Daemon>(machine_.root());
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerAllAccess, manager_), platform::kErrorSuccess);
  }

  void TearDown() override {
    // The manager handle closes its connection before the daemon is told to stop, and the stop
    // must return exit code 0.
    manager_.reset();
    if (daemon_) {
      EXPECT_EQ(daemon_->stop(), 0u) << daemon_->log();
    }
  }

  // The image path is quoted so a bin_dir containing spaces stays one word; on failure the EXPECT
  // records it and a null handle comes back, which is why callers ASSERT_TRUE the result.
  std::unique_ptr<svc::ServiceHandle> create_probe(const std::string& name, DWORD start_type = svc::kServiceDemandStart) {
    svc::ServiceConfig config;
    config.name = name;
    config.display_name = name + " Display";
    config.image_path = "\"" + (testing_support::bin_dir() / "svc_probe").string() + "\"";
    config.start_type = start_type;
    std::unique_ptr<svc::ServiceHandle> service;
    EXPECT_EQ(manager_->create_service(config, svc::kServiceAllAccess, service), platform::kErrorSuccess);
    return service;
  }

  // Polls until a query succeeds with the wanted state, and returns the last status read even on
  // timeout, so the failure message can show the last state seen.
  static svc::ServiceStatus wait_for_state(svc::ServiceHandle& service, DWORD state) {
    svc::ServiceStatus status;
    EXPECT_TRUE(eventually([&] {
      return service.query_status(status) == platform::kErrorSuccess && status.current_state == state;
    })) << "state " << status.current_state << ", wanted " << state;
    return status;
  }

  // Reads logs/<name>.probe under the machine root, where the probe's record lands.
  std::string probe_record(const std::string& name) const { return read_file(machine_.root() / "logs" / (name + ".probe")); }

  testing_support::TempMachine machine_;
  std::unique_ptr<testing_support::Daemon> daemon_;
  std::unique_ptr<svc::ManagerHandle> manager_;
};

// Two-call read: the first query with a null buffer only fills the size, and the second fills a
// buffer of that size. Data is decoded from UTF-16LE to UTF-8, and "<missing>" stands for an
// absent key or value; type is written only when the value was found.
std::string text_value(const std::wstring& key, const wchar_t* name, DWORD* type = nullptr) {
  DWORD size = 0;
  DWORD value_type = 0;
  platform::registry::Key k;
  if (platform::registry::open_key(platform::registry::Root::kLocalMachine, key, platform::registry::kKeyRead, k) != 0 ||
      k.query_value(name, &value_type, nullptr, &size) != 0)
    return "<missing>";
  std::vector<unsigned char> data(size);
  k.query_value(name, &value_type, data.data(), &size);
  if (type) *type = value_type;
  return platform::codepage::wide_to_utf8(platform::codepage::utf16le_to_wide(data.data(), data.size()));
}

// ImagePath must keep its quotes and arguments verbatim as REG_EXPAND_SZ, ObjectName defaults to
// LocalSystem, and Description exists only after set_description.
TEST_F(ServiceManagerTest, CreateWritesTheInstallersValues) {
  svc::ServiceConfig config;
  config.name = "Probe";
  config.display_name = "Probe Display";
  config.image_path = "\"/opt/probe\" --name Probe";
  config.start_type = svc::kServiceAutoStart;
  std::unique_ptr<svc::ServiceHandle> service;
  ASSERT_EQ(manager_->create_service(config, svc::kServiceAllAccess, service), platform::kErrorSuccess);
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\Probe";
  DWORD type = 0;
  EXPECT_EQ(text_value(key, L"ImagePath", &type), config.image_path);
  EXPECT_EQ(type, platform::registry::kRegExpandSz);
  EXPECT_EQ(text_value(key, L"DisplayName"), "Probe Display");
  EXPECT_EQ(text_value(key, L"ObjectName"), "LocalSystem");
  EXPECT_EQ(text_value(key, L"Description"), "<missing>");
  ASSERT_EQ(service->set_description("Answers."), platform::kErrorSuccess);
  EXPECT_EQ(text_value(key, L"Description"), "Answers.");

  svc::ServiceConfig read;
  std::unique_ptr<svc::ServiceHandle> again;
  // The lookup ignores case: "PROBE" finds the service, and name() reports the stored spelling
  // "Probe".
  ASSERT_EQ(manager_->open_service("PROBE", svc::kServiceQueryConfig, again), platform::kErrorSuccess);
  EXPECT_EQ(again->name(), "Probe");
  ASSERT_EQ(again->query_config(read), platform::kErrorSuccess);
  EXPECT_EQ(read.start_type, svc::kServiceAutoStart);
  EXPECT_EQ(read.service_type, svc::kServiceWin32OwnProcess);
  EXPECT_EQ(read.error_control, svc::kServiceErrorNormal);
  EXPECT_EQ(read.description, "Answers.");
  EXPECT_EQ(again->start({}), platform::kErrorAccessDenied);  // not opened for start

  EXPECT_EQ(manager_->create_service(config, svc::kServiceAllAccess, again), platform::kErrorServiceExists);
  // An empty name and names containing a forward or back slash are refused by both create_service
  // and open_service.
  for (const char* bad : {"", "a/b", "a\\b"}) {
    config.name = bad;
    EXPECT_EQ(manager_->create_service(config, svc::kServiceAllAccess, again), platform::kErrorInvalidName) << bad;
    EXPECT_EQ(manager_->open_service(bad, svc::kServiceQueryStatus, again), platform::kErrorInvalidName) << bad;
  }
  EXPECT_EQ(manager_->open_service("Nobody", svc::kServiceQueryStatus, again), platform::kErrorServiceDoesNotExist);
}

TEST_F(ServiceManagerTest, StartsRelaysControlsAndStops) {
  auto service = create_probe("Probe");
  ASSERT_TRUE(service);
  svc::ServiceStatus status;
  // Before any start, even Interrogate answers "not active".
  EXPECT_EQ(service->control(svc::kControlInterrogate, 0, &status), platform::kErrorServiceNotActive);

  // The "hold-start" argument keeps the probe in start-pending until the interrogate below; the
  // record's first line shows both arguments, with "two words" kept as one argument.
  ASSERT_EQ(service->start({"hold-start", "two words"}), platform::kErrorSuccess);
  EXPECT_EQ(service->start({}), platform::kErrorServiceAlreadyRunning);
  ASSERT_EQ(service->query_status(status), platform::kErrorSuccess);
  EXPECT_EQ(status.current_state, svc::kServiceStartPending);
  // While start is pending, only Interrogate goes through, and ParamChange is refused as not
  // acceptable.
  EXPECT_EQ(service->control(svc::kControlParamChange, 0, &status), platform::kErrorServiceCannotAcceptCtrl);
  // Interrogate goes through while pending, once the handler is registered; it releases the probe.
  ASSERT_TRUE(eventually([&] { return service->control(svc::kControlInterrogate, 0, &status) == platform::kErrorSuccess; }));
  status = wait_for_state(*service, svc::kServiceRunning);
  EXPECT_EQ(status.controls_accepted,
            svc::kAcceptStop | svc::kAcceptShutdown | svc::kAcceptParamChange | svc::kAcceptPowerEvent);

  struct Relayed {
    DWORD code;
    DWORD event_type;
  };
  // Each relayed control returns success and leaves the state RUNNING; the record logs each as
  // "control <code> <event type> main", so the 0x8000 event type shows as 32768.
  for (Relayed c : {Relayed{svc::kControlParamChange, 0}, Relayed{svc::kControlDeviceEvent, 0x8000},
                    Relayed{svc::kControlPowerEvent, 10}, Relayed{16, 0}, Relayed{200, 0}}) {
    EXPECT_EQ(service->control(c.code, c.event_type, &status), platform::kErrorSuccess) << c.code;
    EXPECT_EQ(status.current_state, svc::kServiceRunning);
  }
  // Pause and hardware-profile change are refused as invalid controls, while codes 0 and 256 are
  // refused as invalid parameters.
  EXPECT_EQ(service->control(svc::kControlPause, 0, &status), platform::kErrorInvalidServiceControl);
  EXPECT_EQ(service->control(svc::kControlHardwareProfileChange, 0, &status), platform::kErrorInvalidServiceControl);
  EXPECT_EQ(service->control(0, 0, &status), platform::kErrorInvalidParameter);
  EXPECT_EQ(service->control(256, 0, &status), platform::kErrorInvalidParameter);

  ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  wait_for_state(*service, svc::kServiceStopped);
  // Once stopped, a second Stop answers "not active" instead of being relayed.
  EXPECT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorServiceNotActive);
  EXPECT_EQ(status.win32_exit_code, 0u);

  // The record opens with the interrogate from the pending phase (control 4), then the relayed
  // controls in order, then the stop (control 1).
  EXPECT_EQ(probe_record("Probe"),
            "args hold-start two words\n"
            "control 4 0 main\n"
            "control 6 0 main\n"
            "control 11 32768 main\n"
            "control 13 10 main\n"
            "control 16 0 main\n"
            "control 200 0 main\n"
            "control 1 0 main\n"
            "stopped\n");
  // Starts again once stopped; its output went to its log.
  ASSERT_EQ(service->start({}), platform::kErrorSuccess);
  wait_for_state(*service, svc::kServiceRunning);
  EXPECT_TRUE(std::filesystem::exists(machine_.root() / "logs" / "Probe.log"));
}

// Removing a running service marks it, and it stays until the service stops.
TEST_F(ServiceManagerTest, DeleteOfARunningServiceOnlyMarksIt) {
  auto service = create_probe("Probe");
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start({}), platform::kErrorSuccess);
  wait_for_state(*service, svc::kServiceRunning);

  ASSERT_EQ(service->remove(), platform::kErrorSuccess);
  svc::ServiceConfig config;
  ASSERT_EQ(service->query_config(config), platform::kErrorSuccess);
  EXPECT_TRUE(config.marked_for_delete);
  // A marked service refuses a second remove, a start, a create under its name and an open asking
  // for start access.
  EXPECT_EQ(service->remove(), platform::kErrorServiceMarkedForDelete);
  EXPECT_EQ(service->start({}), platform::kErrorServiceMarkedForDelete);
  std::unique_ptr<svc::ServiceHandle> other;
  EXPECT_EQ(manager_->create_service(config, svc::kServiceAllAccess, other), platform::kErrorServiceMarkedForDelete);
  EXPECT_EQ(manager_->open_service("Probe", svc::kServiceStart, other), platform::kErrorServiceMarkedForDelete);
  // An open for stop and query still succeeds, so a marked service can be brought down.
  ASSERT_EQ(manager_->open_service("Probe", svc::kServiceStop | svc::kServiceQueryStatus, other),
            platform::kErrorSuccess);

  svc::ServiceStatus status;
  ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  // The stop of a marked service deletes it: the status query and a new open both report "does not
  // exist", and its registry key is gone.
  ASSERT_TRUE(eventually([&] { return service->query_status(status) == platform::kErrorServiceDoesNotExist; }));
  EXPECT_EQ(manager_->open_service("Probe", svc::kServiceQueryStatus, other), platform::kErrorServiceDoesNotExist);
  platform::registry::Key key;
  EXPECT_EQ(platform::registry::open_key(platform::registry::Root::kLocalMachine,
                                         L"SYSTEM\\CurrentControlSet\\Services\\Probe", platform::registry::kKeyRead, key),
            platform::kErrorFileNotFound);

  // A stopped service goes at once.
  auto idle = create_probe("Idle");
  ASSERT_TRUE(idle);
  // A stopped service is removed at once, with no marking step.
  EXPECT_EQ(idle->remove(), platform::kErrorSuccess);
  EXPECT_EQ(idle->query_status(status), platform::kErrorServiceDoesNotExist);
}

// The manager keeps each service's configuration for controls; a deletion or a new service of the
// same name must show at the next control, through a handle opened before.
TEST_F(ServiceManagerTest, AControlSeesADeletedOrRecreatedServiceAtOnce) {
  auto service = create_probe("Probe");
  ASSERT_TRUE(service);
  std::unique_ptr<svc::ServiceHandle> other;
  ASSERT_EQ(manager_->open_service("Probe", svc::kServiceAllAccess, other), platform::kErrorSuccess);
  svc::ServiceStatus status;
  EXPECT_EQ(other->control(svc::kControlInterrogate, 0, &status), platform::kErrorServiceNotActive);
  ASSERT_EQ(service->remove(), platform::kErrorSuccess);
  // The handle opened before the removal sees the deletion at its next control.
  EXPECT_EQ(other->control(svc::kControlInterrogate, 0, &status), platform::kErrorServiceDoesNotExist);

  // Recreated under a different case, the new service answers through the old handle, since names
  // match regardless of case.
  service = create_probe("PROBE");
  ASSERT_TRUE(service);
  EXPECT_EQ(other->control(svc::kControlInterrogate, 0, &status), platform::kErrorServiceNotActive);
  ASSERT_EQ(service->start({}), platform::kErrorSuccess);
  wait_for_state(*service, svc::kServiceRunning);
  EXPECT_EQ(other->control(svc::kControlInterrogate, 0, &status), platform::kErrorSuccess);

  // Marked while running, it goes with its stop.
  ASSERT_EQ(service->remove(), platform::kErrorSuccess);
  // The stop sent through the other handle also deletes the marked service.
  ASSERT_EQ(other->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  ASSERT_TRUE(eventually([&] { return service->query_status(status) == platform::kErrorServiceDoesNotExist; }));
  EXPECT_EQ(other->control(svc::kControlInterrogate, 0, &status), platform::kErrorServiceDoesNotExist);
}

// A probe told to "crash" ends without reporting STOPPED, and the manager records the stop as
// ProcessAborted.
TEST_F(ServiceManagerTest, AProcessThatEndsWithoutStoppingIsNoticed) {
  auto service = create_probe("Probe");
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start({"crash"}), platform::kErrorSuccess);
  svc::ServiceStatus status = wait_for_state(*service, svc::kServiceStopped);
  EXPECT_EQ(status.win32_exit_code, svc::kErrorProcessAborted);
  EXPECT_EQ(platform::format_message(svc::kErrorProcessAborted), "The process terminated unexpectedly.\r\n");

  std::vector<platform::eventlog::Entry> entries;
  ASSERT_TRUE(eventually([&] {
    entries = platform::eventlog::query(platform::eventlog::kApplicationLog, L"Service Control Manager");
    return !entries.empty();
  }));
  // Exactly one event is logged: an error with ID 7034, whose text uses the display name rather
  // than the service name.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, platform::eventlog::kErrorType);
  EXPECT_EQ(entries[0].event_id, 7034u);
  EXPECT_EQ(entries[0].strings, std::vector<std::wstring>{L"The Probe Display service terminated unexpectedly."});
}

// The test process offers the right name and token but is not the process the manager started, so
// start_dispatcher fails with FailedServiceControllerConnect.
TEST_F(ServiceManagerTest, OnlyTheStartedProcessMayConnectAsTheService) {
  // A service that never connects, and leaves its pid and token where the test can read them.
  const auto note = machine_.root() / "note";
  svc::ServiceConfig config;
  config.name = "Script";
  // $$ is the shell's pid, and exec keeps that pid for sleep, so the pid noted is the service's
  // own process.
  config.image_path = "/bin/sh -c \"echo $$ $APPLIANCE_SERVICE_TOKEN > " + note.string() + "; exec sleep 60\"";
  std::unique_ptr<svc::ServiceHandle> service;
  ASSERT_EQ(manager_->create_service(config, svc::kServiceAllAccess, service), platform::kErrorSuccess);
  ASSERT_EQ(service->start({}), platform::kErrorSuccess);
  pid_t pid = 0;
  std::string token;
  ASSERT_TRUE(eventually([&] {
    std::ifstream(note) >> pid >> token;
    return !token.empty();
  }));

  ::setenv("APPLIANCE_SERVICE_NAME", "Script", 1);
  ::setenv("APPLIANCE_SERVICE_TOKEN", token.c_str(), 1);
  // Environment variables are set only around the attempt, and unset afterwards so later tests do
  // not inherit them.
  EXPECT_FALSE(svc::start_dispatcher({{"Script", [](DWORD, char**) {}}}));
  EXPECT_EQ(platform::last_error(), platform::kErrorFailedServiceControllerConnect);
  ::unsetenv("APPLIANCE_SERVICE_NAME");
  ::unsetenv("APPLIANCE_SERVICE_TOKEN");

  svc::ServiceStatus status;
  ASSERT_EQ(service->query_status(status), platform::kErrorSuccess);
  // The refused connection leaves the service start-pending and still refusing controls; only the
  // real process ending stops it, with ProcessAborted.
  EXPECT_EQ(status.current_state, svc::kServiceStartPending);
  EXPECT_EQ(service->control(svc::kControlParamChange, 0, &status), platform::kErrorServiceCannotAcceptCtrl);
  ::kill(pid, SIGKILL);
  status = wait_for_state(*service, svc::kServiceStopped);
  EXPECT_EQ(status.win32_exit_code, svc::kErrorProcessAborted);
}

TEST_F(ServiceManagerTest, ASecondDaemonIsRefused) {
  platform::process::StartOptions options;
  options.output = machine_.root() / "second.log";
  std::unique_ptr<Process> second;
  const auto tool = testing_support::bin_dir() / "appliance";
  // A second daemon on the same root must exit with code 1 and print "already runs", and the first
  // must keep accepting connections.
  ASSERT_EQ(Process::start("\"" + tool.string() + "\" --root \"" + machine_.root().string() + "\" svc daemon", options,
                           second),
            platform::kErrorSuccess);
  ASSERT_EQ(second->wait(60000), platform::kWaitObject0);
  EXPECT_EQ(second->exit_code(), 1u);
  EXPECT_NE(read_file(*options.output).find("already runs"), std::string::npos);
  std::unique_ptr<svc::ManagerHandle> still;
  EXPECT_EQ(svc::ManagerHandle::open(svc::kScManagerConnect, still), platform::kErrorSuccess);
}

TEST_F(ServiceManagerTest, OtherUsersMayOnlyQuery) {
  // Only root can drop to another user, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  auto service = create_probe("Probe");
  ASSERT_TRUE(service);
  ::chmod(machine_.root().c_str(), 0755);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failing step exits with its own code from 20 to 27, so the parent's exit status names
    // the step; _exit skips gtest's handlers inherited in the forked child.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(20);
    std::unique_ptr<svc::ManagerHandle> manager;
    std::unique_ptr<svc::ServiceHandle> handle;
    svc::ServiceStatus status;
    std::vector<std::pair<svc::ServiceConfig, svc::ServiceStatus>> all;
    if (svc::ManagerHandle::open(svc::kScManagerCreateService, manager) != platform::kErrorAccessDenied) ::_exit(21);
    if (svc::ManagerHandle::open(svc::kScManagerConnect | svc::kScManagerEnumerateService, manager) != 0) ::_exit(22);
    // The lister sees exactly the one probe service created above.
    if (manager->list(all) != 0 || all.size() != 1) ::_exit(23);
    if (manager->open_service("Probe", svc::kServiceStart, handle) != platform::kErrorAccessDenied) ::_exit(24);
    if (manager->open_service("Probe", svc::kDelete, handle) != platform::kErrorAccessDenied) ::_exit(25);
    if (manager->open_service("Probe", svc::kServiceQueryStatus | svc::kServiceQueryConfig, handle) != 0) ::_exit(26);
    if (handle->query_status(status) != 0 || status.current_state != svc::kServiceStopped) ::_exit(27);
    ::_exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

// Frames written by hand: a length, then little-endian words.
std::vector<unsigned char> frame(std::initializer_list<std::uint32_t> words, std::uint32_t length_override = 0) {
  std::vector<unsigned char> out;
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(length_override ? length_override : static_cast<std::uint32_t>(words.size() * 4));
  for (auto w : words) put(w);
  return out;
}

// Each exchange uses a fresh connection; any frames before the last set up a valid session, so
// only the last frame is malformed.
TEST_F(ServiceManagerTest, MalformedRequestsGetAnErrorAndTheDaemonGoesOn) {
  constexpr std::uint32_t kHelloClient = 1, kOpenService = 10, kBogus = 999;
  struct Exchange {
    std::vector<std::vector<unsigned char>> frames;  // the last one's answer is checked
  };
  // Each malformed frame below has its flaw: an unknown opcode, a hello without its access word, a
  // string length past the message end, an unknown opcode after a valid hello, and a declared
  // length over the limit.
  const std::vector<Exchange> exchanges = {
      {{frame({kBogus})}},
      {{frame({kHelloClient})}},                                              // access missing
      {{frame({kHelloClient, svc::kScManagerConnect}), frame({kOpenService, 50})}},  // string longer than the message
      {{frame({kHelloClient, svc::kScManagerConnect}), frame({kBogus, 1, 2})}},
      {{frame({kHelloClient, svc::kScManagerConnect}), frame({}, 0x7FFFFFFF)}},      // over the size limit
  };
  const std::string path = (machine_.root() / "run" / "scm.sock").string();
  for (const auto& exchange : exchanges) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Every frame gets an 8-byte reply, read in full with MSG_WAITALL; only byte 4, the low byte
    // of the last reply's second word, is compared.
    unsigned char answer[8] = {};
    for (const auto& f : exchange.frames) {
      ASSERT_EQ(::send(fd, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
      ASSERT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), 8);
    }
    EXPECT_EQ(answer[4], platform::kErrorInvalidParameter);
    ::close(fd);
  }
  std::unique_ptr<svc::ManagerHandle> still;
  // After all the bad requests the daemon still accepts clients.
  EXPECT_EQ(svc::ManagerHandle::open(svc::kScManagerConnect, still), platform::kErrorSuccess);
}

TEST_F(ServiceManagerTest, ShutdownStopsServicesAndTheNextDaemonStartsAutomaticOnes) {
  auto service = create_probe("Auto", svc::kServiceAutoStart);
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start({}), platform::kErrorSuccess);
  wait_for_state(*service, svc::kServiceRunning);
  // Handles are dropped first so the daemon's stop is not held up by open connections.
  service.reset();
  manager_.reset();

  EXPECT_EQ(daemon_->stop(), 0u) << daemon_->log();
  // Shutdown sent the running service a stop (control 1), and it was started with no arguments.
  EXPECT_EQ(probe_record("Auto"), "args\ncontrol 1 0 main\nstopped\n");

  // A new daemon on the same root must start the automatic service by itself, with no start call
  // from the test.
  daemon_ = std::make_unique<testing_support::Daemon>(machine_.root());
  ASSERT_TRUE(daemon_->ready()) << daemon_->log();
  ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerAllAccess, manager_), platform::kErrorSuccess);
  ASSERT_EQ(manager_->open_service("Auto", svc::kServiceQueryStatus, service), platform::kErrorSuccess);
  wait_for_state(*service, svc::kServiceRunning);
}

TEST(ServiceManagerAbsent, ClientsAndDispatchersFailAtOnce) {
  testing_support::TempMachine machine;
  std::unique_ptr<svc::ManagerHandle> manager;
  // With no daemon on this root, opening fails at once with the unavailable error, which formats
  // as the standard RPC message.
  EXPECT_EQ(svc::ManagerHandle::open(svc::kScManagerConnect, manager), svc::kErrorServiceManagerUnavailable);
  EXPECT_EQ(platform::format_message(svc::kErrorServiceManagerUnavailable), "The RPC server is unavailable.\r\n");

  bool ran = false;
  // start_dispatcher returns false without calling the service's main.
  EXPECT_FALSE(svc::start_dispatcher({{"Probe", [&](DWORD, char**) { ran = true; }}}));
  EXPECT_EQ(platform::last_error(), platform::kErrorFailedServiceControllerConnect);
  EXPECT_FALSE(ran);
}

}  // namespace

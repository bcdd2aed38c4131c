// The parameter-change request before each rescan, against test services under the service manager.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "daemon.h"
#include "platform/services.h"
#include "status_panel/service_control.h"
#include "temp_machine.h"

namespace {

namespace svc = platform::services;
using status_panel::DWORD;
using testing_support::Daemon;

// The recording services are installed under these two names, so the journal shows what
// NotifyMonitorServices sent to each of them.
constexpr const char* kLcdService = "VozAvoDedu";
constexpr const char* kLedService = "ZedUvuZava";

class ServiceNotificationTest : public ::testing::Test {
 protected:
  // The test stops at once, with the daemon's log, if the daemon did not come up, so later
  // failures are not blamed on the panel.
  void SetUp() override { ASSERT_TRUE(daemon_.ready()) << daemon_.log(); }

  // A recording test service under `name`, started when asked.
  void Install(const std::string& name, bool start) {
    std::unique_ptr<svc::ManagerHandle> manager;
    ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerAllAccess, manager), platform::kErrorSuccess);
    svc::ServiceConfig config;
    config.name = name;
    config.display_name = name;
    // The binary path is quoted and the service gets its own name as an argument, so each
    // recording service writes its own name into the shared journal.
    config.image_path = "\"" + (testing_support::bin_dir() / "testsvc").string() + "\" --name " + name;
    std::unique_ptr<svc::ServiceHandle> service;
    ASSERT_EQ(manager->create_service(config, svc::kServiceAllAccess, service), platform::kErrorSuccess);
    // A service that is not started stays installed but stopped, which the stopped-service test
    // relies on.
    if (!start) return;
    ASSERT_EQ(service->start({}), platform::kErrorSuccess);
    // This polls until the service reports running, so a control sent right after Install finds it
    // active.
    ASSERT_TRUE(testing_support::poll_status(
        *service, [](const svc::ServiceStatus& s) { return s.current_state == svc::kServiceRunning; }));
  }

  // The controls the test services received, "<name> <code>" in the order they were delivered.
  std::vector<std::string> Delivered() const {
    std::vector<std::string> lines;
    // The journal holds whitespace-separated triples of name, code and event type; the event type
    // is read and dropped, so each delivered control compares as "<name> <code>".
    std::istringstream journal(testing_support::read_file(machine_.root() / "logs" / "testsvc-controls.log"));
    for (std::string name, code, eventType; journal >> name >> code >> eventType;)
      lines.push_back(name + " " + code);
    return lines;
  }

  testing_support::TempMachine machine_;
  Daemon daemon_{machine_.root()};
};

TEST_F(ServiceNotificationTest, AsksTheLcdServiceAndThenTheLedServiceForAPass) {
  // The LED service is installed first, which shows that the order of delivery comes from
  // NotifyMonitorServices and not from the order of installation.
  Install(kLedService, true);  // installed first, asked second
  Install(kLcdService, true);
  status_panel::NotifyMonitorServices();
  // Two calls make two passes in the same order, hence four lines.
  status_panel::NotifyMonitorServices();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"VozAvoDedu 6", "ZedUvuZava 6", "VozAvoDedu 6", "ZedUvuZava 6"}));
}

TEST_F(ServiceNotificationTest, SkipsAServiceThatIsNotInstalled) {
  Install(kLedService, true);
  status_panel::NotifyMonitorServices();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"ZedUvuZava 6"}));
}

TEST_F(ServiceNotificationTest, AStoppedServiceExistsButFailsTheRequestSilently) {
  Install(kLcdService, false);
  Install(kLedService, true);
  // Exists and SendParamChange return 1 or 0 and write the error code to the out parameter; the 99
  // shows that Exists overwrites it with zero when it succeeds.
  const status_panel::ServiceControl stopped(L"VozAvoDedu");
  DWORD error = 99;
  EXPECT_EQ(stopped.Exists(&error), 1);
  EXPECT_EQ(error, 0u);
  // A stopped service is found but rejects the request as not active, and the following
  // notification still reaches the LED service.
  EXPECT_EQ(stopped.SendParamChange(&error), 0);
  EXPECT_EQ(error, platform::kErrorServiceNotActive);

  status_panel::NotifyMonitorServices();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"ZedUvuZava 6"}));
}

TEST_F(ServiceNotificationTest, AMissingServiceGivesItsErrorCode) {
  // With nothing installed, both the lookup and a raw control of code 6 report that the service
  // does not exist.
  const status_panel::ServiceControl missing(L"VozAvoDedu");
  DWORD error = 0;
  EXPECT_EQ(missing.Exists(&error), 0);
  EXPECT_EQ(error, platform::kErrorServiceDoesNotExist);
  EXPECT_EQ(missing.SendControl(6, &error), 0);
  EXPECT_EQ(error, platform::kErrorServiceDoesNotExist);
}

TEST_F(ServiceNotificationTest, APanelWithoutAdministratorRightsSendsNothing) {
  // Switching to another user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  Install(kLcdService, true);
  Install(kLedService, true);
  ::chmod(machine_.root().c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child drops to group and user 65534 and reports each failed step as its own exit code:
    // 20 if the switch failed, 21 if the service was visible, 22 if the error was not access
    // denied.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(20);
    DWORD error = 0;
    if (status_panel::ServiceControl(L"ZedUvuZava").Exists(&error) != 0) ::_exit(21);
    if (error != platform::kErrorAccessDenied) ::_exit(22);
    status_panel::NotifyMonitorServices();
    ::_exit(0);
  }
  int status = 0;
  // The parent reaps the child and requires a normal exit with status zero, then checks that the
  // child's notification delivered nothing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Delivered().empty());
}

}  // namespace

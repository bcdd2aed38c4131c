// The service manager's state driven in-process, so a test decides when a dispatcher's reports
// arrive relative to the end of the service's process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>

#include "services/manager.h"
#include "daemon.h"
#include "platform/time.h"
#include "temp_machine.h"

namespace {

namespace svc = platform::services;
namespace wire = platform::services::wire;
using platform::DWORD;
using testing_support::eventually;

// A service process that never runs a dispatcher: the test connects in its place.
class LateReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc::ServiceConfig config;
    config.name = "Late";
    config.image_path = "/bin/sh -c \"echo $$ $APPLIANCE_SERVICE_TOKEN > " + note_.string() + "; exec sleep 60\"";
    std::string canonical;
    ASSERT_EQ(manager_.create(config, canonical), platform::kErrorSuccess);
  }

  // Starts the process and waits for its note: `pid_` and `token_` are then set.
  void start() {
    std::filesystem::remove(note_);
    token_.clear();
    ASSERT_EQ(manager_.start("Late", {}), platform::kErrorSuccess);
    ASSERT_TRUE(eventually([&] {
      std::ifstream(note_) >> pid_ >> token_;
      return !token_.empty();
    }));
  }

  // Connects in the started process's place as its dispatcher.
  void attach() {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = platform::OwnedFd(fds[1]);
    link_ = std::make_shared<svc::DispatcherLink>(std::make_shared<wire::Socket>(platform::OwnedFd(fds[0])));
    std::vector<std::string> argv;
    ASSERT_EQ(manager_.attach("Late", token_, pid_, link_, runtime_, argv), platform::kErrorSuccess);
  }

  // Starts the process and attaches as its dispatcher, which reports RUNNING.
  void start_and_attach() {
    start();
    attach();
    report(svc::kServiceRunning);
  }

  void report(DWORD state) {
    wire::Reader message(wire::Writer(wire::Op::kReportStatus)
                             .status(svc::ServiceStatus{svc::kServiceWin32OwnProcess, state, svc::kAcceptStop, 0, 0, 0, 0})
                             .bytes());
    ASSERT_TRUE(manager_.dispatcher_message(runtime_, link_.get(), message));
  }

  svc::ServiceStatus status() {
    svc::ServiceStatus s;
    platform::DWORD pid = 0;
    EXPECT_EQ(manager_.query_status("Late", s, pid), platform::kErrorSuccess);
    return s;
  }

  testing_support::TempMachine machine_;
  std::filesystem::path note_ = machine_.root() / "note";
  platform::time::FakeClock clock_;
  platform::time::ScopedFakeClock scoped_clock_{clock_};
  svc::Manager manager_;
  pid_t pid_ = 0;
  std::string token_;
  platform::OwnedFd peer_;
  std::shared_ptr<svc::DispatcherLink> link_;
  std::shared_ptr<svc::ServiceRuntime> runtime_;
};

TEST_F(LateReportTest, ReportsReadAfterTheProcessEndedStillCount) {
  start_and_attach();
  ::kill(pid_, SIGKILL);
  // The connection has not been read to its end yet: the manager waits for it.
  EXPECT_FALSE(eventually([&] { return status().current_state == svc::kServiceStopped; }, std::chrono::milliseconds(500)));
  report(svc::kServiceStopped);
  manager_.detach(runtime_, link_.get());
  ASSERT_TRUE(eventually([&] { return status().current_state == svc::kServiceStopped; }));
  EXPECT_EQ(status().win32_exit_code, 0u);

  // A connection that never ends (another process holds it) is given up on in bounded time.
  start_and_attach();
  ::kill(pid_, SIGKILL);
  EXPECT_FALSE(eventually([&] { return status().current_state == svc::kServiceStopped; }, std::chrono::milliseconds(200)));
  clock_.advance(std::chrono::seconds(5));
  ASSERT_TRUE(eventually([&] { return status().current_state == svc::kServiceStopped; }));
  EXPECT_EQ(status().win32_exit_code, svc::kErrorProcessAborted);
}

// The start timeout runs on appliance time: 30 s of it, whether or not the process has connected.
TEST_F(LateReportTest, AStartThatBringsNoStatusIsEndedAfterThirtySeconds) {
  for (bool connects : {false, true}) {
    SCOPED_TRACE(connects ? "connected, silent" : "never connected");
    start();
    if (connects) attach();
    // The supervisor turns the deadline into a wait; an advance before it waits would be lost.
    ASSERT_TRUE(clock_.await_waiter());
    clock_.advance(std::chrono::milliseconds(29999));
    EXPECT_FALSE(eventually([&] { return status().current_state != svc::kServiceStartPending; },
                            std::chrono::milliseconds(200)));
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return ::kill(pid_, 0) != 0; })) << "the process was not ended";
    if (connects) manager_.detach(runtime_, link_.get());  // its connection ends with it
    ASSERT_TRUE(eventually([&] { return status().current_state == svc::kServiceStopped; }));
    EXPECT_EQ(status().win32_exit_code, platform::kErrorServiceRequestTimeout);
  }
}

}  // namespace

// The service manager outliving what dies around it: a service process killed while it runs, and
// clients that die half-way through a request or while they wait for the answer. Whatever dies, the
// manager keeps serving the others and keeps no descriptor of the dead.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/services.h"
#include "services/wire.h"
#include "daemon.h"
#include "holding_child.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
namespace svc = platform::services;
namespace wire = platform::services::wire;
using platform::DWORD;
using testing_support::eventually;

// A message as it goes on the wire: its length, then its body.
std::vector<unsigned char> framed(const wire::Writer& message) {
  const auto& body = message.bytes();
  std::vector<unsigned char> out;
  const auto size = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(size >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<unsigned char> hello() { return framed(wire::Writer(wire::Op::kHelloClient).u32(svc::kScManagerAllAccess)); }

// A client process that connects and sends `bytes`, then waits for an answer until it is killed.
bool SendAndWait(const fs::path& socket, const std::vector<unsigned char>& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), std::min(socket.native().size(), sizeof addr.sun_path - 1));
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

class ServiceManagerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<testing_support::Daemon>(machine_.root());
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerAllAccess, manager_), platform::kErrorSuccess);
    svc::ServiceConfig config;
    config.name = "Probe";
    config.display_name = "Probe Display";
    config.image_path = "\"" + (testing_support::bin_dir() / "svc_probe").string() + "\"";
    ASSERT_EQ(manager_->create_service(config, svc::kServiceAllAccess, probe_), platform::kErrorSuccess);
  }
  void TearDown() override {
    probe_.reset();
    manager_.reset();
    EXPECT_EQ(daemon_->stop(), 0u) << daemon_->log();
  }

  bool WaitForState(DWORD state, svc::ServiceStatus* last = nullptr, DWORD* pid = nullptr) {
    svc::ServiceStatus status;
    const bool reached = eventually([&] {
      return probe_->query_status(status, pid) == platform::kErrorSuccess && status.current_state == state;
    });
    if (last) *last = status;
    return reached;
  }
  void StartProbe(DWORD* pid = nullptr) {
    ASSERT_EQ(probe_->start({}), platform::kErrorSuccess);
    ASSERT_TRUE(WaitForState(svc::kServiceRunning, nullptr, pid));
  }

  std::size_t DaemonDescriptors() const {
    const fs::path fds = fs::path("/proc") / std::to_string(daemon_->process().pid()) / "fd";
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
  }
  // Another client is served in full: a fresh connection, a status query and a control relayed to
  // the running probe and answered.
  void ExpectServed() {
    std::unique_ptr<svc::ManagerHandle> other;
    ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerConnect, other), platform::kErrorSuccess);
    std::unique_ptr<svc::ServiceHandle> service;
    ASSERT_EQ(other->open_service("Probe", svc::kServiceAllAccess, service), platform::kErrorSuccess);
    svc::ServiceStatus status;
    ASSERT_EQ(service->control(svc::kControlInterrogate, 0, &status), platform::kErrorSuccess);
    EXPECT_EQ(status.current_state, svc::kServiceRunning);
  }

  fs::path Socket() const { return machine_.root() / "run" / "scm.sock"; }

  testing_support::TempMachine machine_;
  std::unique_ptr<testing_support::Daemon> daemon_;
  std::unique_ptr<svc::ManagerHandle> manager_;
  std::unique_ptr<svc::ServiceHandle> probe_;
};

TEST_F(ServiceManagerFaults, AServiceKilledWhileRunningIsLoggedStoppedAndStartsAgain) {
  DWORD pid = 0;
  ASSERT_NO_FATAL_FAILURE(StartProbe(&pid));
  ASSERT_GT(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);

  svc::ServiceStatus status;
  ASSERT_TRUE(WaitForState(svc::kServiceStopped, &status)) << status.current_state;
  EXPECT_EQ(status.win32_exit_code, svc::kErrorProcessAborted);
  std::vector<platform::eventlog::Entry> entries;
  ASSERT_TRUE(eventually([&] {
    entries = platform::eventlog::query(platform::eventlog::kApplicationLog, L"Service Control Manager");
    return !entries.empty();
  }));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event_id, 7034u);
  EXPECT_EQ(entries[0].type, platform::eventlog::kErrorType);

  // The same service starts again in a new process and answers controls.
  DWORD again = 0;
  ASSERT_NO_FATAL_FAILURE(StartProbe(&again));
  EXPECT_NE(again, pid);
  ASSERT_NO_FATAL_FAILURE(ExpectServed());
}

TEST_F(ServiceManagerFaults, ClientsDyingMidRequestLeaveTheManagerServingAndNothingOpen) {
  ASSERT_NO_FATAL_FAILURE(StartProbe());
  ASSERT_NO_FATAL_FAILURE(ExpectServed());
  ASSERT_TRUE(eventually([&] { return DaemonDescriptors() > 0; }));
  const std::size_t descriptors = DaemonDescriptors();

  const std::vector<unsigned char> open =
      framed(wire::Writer(wire::Op::kOpenService).str("Probe").u32(svc::kServiceAllAccess));
  std::vector<unsigned char> half_open = hello();
  half_open.insert(half_open.end(), open.begin(), open.begin() + static_cast<std::ptrdiff_t>(open.size() / 2));
  std::vector<unsigned char> listing = hello();
  const auto list = framed(wire::Writer(wire::Op::kListServices));
  listing.insert(listing.end(), list.begin(), list.end());
  // An open leaves a service handle behind on the connection that the manager must let go.
  std::vector<unsigned char> opened = hello();
  opened.insert(opened.end(), open.begin(), open.end());
  const std::vector<unsigned char> greeting = hello();
  const std::vector<std::vector<unsigned char>> requests = {
      // Half a length prefix; half a hello; a hello and half a request.
      {greeting.begin(), greeting.begin() + 2},
      {greeting.begin(), greeting.begin() + 6},
      half_open,
      // Whole requests whose answers find the client dead.
      listing,
      opened,
  };
  const fs::path socket = Socket();  // made here: the child keeps to system calls
  for (int round = 0; round < 3; ++round) {
    for (const auto& bytes : requests) {
      testing_support::HoldingChild client([&] { return SendAndWait(socket, bytes); });
      ASSERT_TRUE(client.ready());
      client.kill();
      ASSERT_NO_FATAL_FAILURE(ExpectServed());
    }
  }
  // Every dead client's connection is closed again; the probe still runs under the same manager.
  EXPECT_TRUE(eventually([&] { return DaemonDescriptors() <= descriptors; }))
      << DaemonDescriptors() << " descriptors, " << descriptors << " before";
  svc::ServiceStatus status;
  ASSERT_EQ(probe_->query_status(status), platform::kErrorSuccess);
  EXPECT_EQ(status.current_state, svc::kServiceRunning);
  EXPECT_EQ(daemon_->process().wait(0), platform::kWaitTimeout);
}

}  // namespace

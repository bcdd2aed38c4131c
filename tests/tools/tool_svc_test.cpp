// `appliance svc ...` against a running service manager, as an administrator uses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/services.h"
#include "daemon.h"
#include "tool_runner.h"

namespace {

namespace svc = platform::services;
using testing_support::eventually;
using testing_support::read_file;

// Every test starts with an initialised machine and a service manager daemon running on its root,
// which the tool talks to.
class SvcTool : public tool_testing::ToolTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(run({"init"}).rc, 0);
    daemon_ = std::make_unique<testing_support::Daemon>(machine_.root());
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
  }

  void TearDown() override {
    if (daemon_) {
      // The daemon's exit code is checked here, so a test that replaces the daemon must leave one
      // that stops cleanly.
      EXPECT_EQ(daemon_->stop(), 0u) << daemon_->log();
    }
  }

  void create(const std::string& name, const std::string& program) {
    // The program path is quoted inside --binpath so a path with spaces stays one word.
    auto result = run({"svc", "create", name, "--binpath", "\"" + program + "\""});
    ASSERT_EQ(result.rc, 0) << result.err;
  }

  std::string probe() const { return (testing_support::bin_dir() / "svc_probe").string(); }

  std::unique_ptr<testing_support::Daemon> daemon_;
};

// A service that never reports: the manager gives up on it, and the wait ends with its failure.
TEST_F(SvcTool, StartOfAServiceThatNeverReportsFailsWith1053) {
  // A manager on a faster clock, so its 30 s wait for a first status passes sooner.
  ASSERT_EQ(daemon_->stop(), 0u) << daemon_->log();
  // The environment setting runs the manager's clock 20 times faster, so its 30 s wait ends in
  // about 1.5 s of real time.
  daemon_ = std::make_unique<testing_support::Daemon>(
      machine_.root(), std::vector<std::pair<std::string, std::string>>{{"APPLIANCE_TIME_SCALE", "20"}});
  ASSERT_TRUE(daemon_->ready()) << daemon_->log();
  // sleep never reports a status, so the start waits until the manager gives up.
  ASSERT_EQ(run({"svc", "create", "Mute", "--binpath", "/bin/sh -c \"exec sleep 600\""}).rc, 0);
  auto started = run({"svc", "start", "Mute"});
  EXPECT_EQ(started.rc, 1) << started.err;
  EXPECT_NE(started.err.find("1053"), std::string::npos) << started.err;
  auto query = run({"svc", "query", "Mute"});
  EXPECT_NE(query.out.find("state: STOPPED\n"), std::string::npos) << query.out;
}

TEST_F(SvcTool, StartWaitsUntilRunningWithAProgressLine) {
  create("Probe", probe());
  // The probe holds START_PENDING until an interrogate, so the wait is certain to be seen.
  std::thread releaser([] {
    // The start below blocks this thread, so another thread polls until the probe shows check
    // point 1 and only then sends the interrogate that lets it finish starting.
    eventually([] {
      std::unique_ptr<svc::ManagerHandle> manager;
      std::unique_ptr<svc::ServiceHandle> service;
      svc::ServiceStatus status;
      return svc::ManagerHandle::open(svc::kScManagerConnect, manager) == 0 &&
             manager->open_service("Probe", svc::kServiceInterrogate | svc::kServiceQueryStatus, service) == 0 &&
             service->query_status(status) == 0 && status.check_point == 1 &&
             service->control(svc::kControlInterrogate, 0, nullptr) == 0;
    });
  });
  // "hold-start" is passed to the probe as a start argument.
  auto started = run({"svc", "start", "Probe", "hold-start"});
  // Joined before any assertion so the thread never outlives the test, even when the start failed.
  releaser.join();
  ASSERT_EQ(started.rc, 0) << started.err;
  EXPECT_NE(started.err.find("waiting for Probe to start: START_PENDING"), std::string::npos) << started.err;

  auto query = run({"svc", "query", "Probe"});
  ASSERT_EQ(query.rc, 0) << query.err;
  EXPECT_NE(query.out.find("state: RUNNING\n"), std::string::npos);
  EXPECT_NE(query.out.find("controls accepted: 0x4d (stop, shutdown, paramchange, powerevent)\n"), std::string::npos)
      << query.out;
  const auto at = query.out.find("process id: ");
  ASSERT_NE(at, std::string::npos) << query.out;
  // 12 is the length of "process id: ", so the substring runs from after it to the end of that
  // line.
  const std::string pid = query.out.substr(at + 12, query.out.find('\n', at) - at - 12);
  // While the service runs, its process id names a live process under /proc.
  EXPECT_TRUE(std::filesystem::exists("/proc/" + pid)) << pid;
  // --json is a global option and goes before the command.
  EXPECT_NE(run({"--json", "svc", "query", "Probe"}).out.find("\"process_id\":" + pid + ","), std::string::npos);

  auto control = run({"svc", "control", "Probe", "paramchange"});
  EXPECT_EQ(control.rc, 0) << control.err;
  // The probe writes each control it receives to its log under the machine's logs directory.
  EXPECT_NE(read_file(machine_.root() / "logs" / "Probe.probe").find("control 6 0"), std::string::npos);

  auto stopped = run({"svc", "stop", "Probe"});
  EXPECT_EQ(stopped.rc, 0) << stopped.err;
  auto after = run({"svc", "query", "Probe"});
  EXPECT_NE(after.out.find("state: STOPPED\n"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("process id: 0\n"), std::string::npos) << after.out;
}

TEST_F(SvcTool, AStartThatEndsStoppedFailsWithTheStateAndError) {
  // /bin/true exits at once without reporting, so the start ends with the service stopped.
  create("Quitter", "/bin/true");
  auto result = run({"svc", "start", "Quitter"});
  EXPECT_EQ(result.rc, 1);
  EXPECT_NE(result.err.find("appliance: cannot start Quitter: it is STOPPED: The process terminated unexpectedly. "
                            "(error 1067)"),
            std::string::npos)
      << result.err;
  // Without the wait, the same start is not judged by the state it ends in.
  EXPECT_EQ(run({"svc", "start", "Quitter", "--no-wait"}).rc, 0) << "--no-wait returns once it is starting";
}

TEST_F(SvcTool, DeleteOfARunningServiceMarksItUntilItStops) {
  create("Probe", probe());
  ASSERT_EQ(run({"svc", "start", "Probe"}).rc, 0);
  // Deleting a running service succeeds but only marks it; list still shows it with the mark, and
  // a new start is refused with error 1072.
  ASSERT_EQ(run({"svc", "delete", "Probe"}).rc, 0);
  EXPECT_NE(run({"svc", "list"}).out.find("Probe  RUNNING  Probe  (marked for deletion)\n"), std::string::npos);
  auto again = run({"svc", "start", "Probe"});
  EXPECT_EQ(again.rc, 1);
  EXPECT_NE(again.err.find("(error 1072)"), std::string::npos) << again.err;

  auto stopped = run({"svc", "stop", "Probe"});
  EXPECT_EQ(stopped.rc, 0) << stopped.err;
  // Stopping the service completes the deletion, so the list comes back empty.
  EXPECT_EQ(run({"svc", "list"}).out, "");
}

TEST_F(SvcTool, TheDaemonSaysWhenItIsReadyAndWhenItEnds) {
  const std::string root = machine_.root().string();
  EXPECT_NE(daemon_->log().find("service manager ready: root " + root + ", socket " + root + "/run/scm.sock\n"),
            std::string::npos)
      << daemon_->log();
  ASSERT_EQ(daemon_->stop(), 0u);
  EXPECT_NE(daemon_->log().find("service manager ended: root " + root + "\n"), std::string::npos) << daemon_->log();
  // Resetting here leaves TearDown nothing to stop, since the daemon has already ended.
  daemon_.reset();
}

}  // namespace

// A service program's command line and its life under the service manager, end to end: testsvc
// (built on the framework) run from a console with "-install"/"-remove", and run by the daemon.

#include "foundation/svs_installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/time.h"
#include "daemon.h"
#include "temp_machine.h"

// Runs the testsvc program as a child process and checks what it prints and exits with from a
// console, then how it behaves once the daemon registers and runs it. RunProgram forks and execs
// the program with APPLIANCE_ROOT pointing at a temporary machine root, and collects standard
// output and error together through one pipe. OpenService reaches a registered service through the
// manager, so a test can inspect it. ServiceProgramTest owns the TempMachine and opens its root to
// other users, and TestServiceUnderDaemonTest adds status polling and reading of each service's
// hooks log. Every test that needs the manager starts a Daemon on the same root before it runs the
// program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace svc = platform::services;
using foundation::DWORD;


// The exact console line for OpenService failing with code 1060. The system text carries its own
// \r\n and is followed by the printed line's \n. Both the PrintError table and the second -remove
// step use it.
const std::string kMissingService =
    "OpenService failed: The specified service does not exist as an installed service.\r\n\n";

// The result of one child run. It comes back default-constructed, with exitCode -1, when the pipe
// cannot be created.
struct Captured {
  int exitCode = -1;
  std::string output;  // standard output and error
};

// Runs `program args...` on the machine root `root`, as user `uid` when given.
Captured RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& root,
                    std::optional<uid_t> uid = std::nullopt) {
  // APPLIANCE_ROOT goes first and any inherited APPLIANCE_ROOT entry is dropped, so the child sees
  // exactly one value, the given root. rfind at position 0 matches only at the start, so it acts
  // as a prefix test.
  std::vector<std::string> env = {"APPLIANCE_ROOT=" + root.string()};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("APPLIANCE_ROOT=", 0) != 0) env.emplace_back(*e);
  // envp and argv point into the strings held by env and argvText, so those vectors must outlive
  // execve and must not grow once the pointers are taken.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText = {program.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  // One pipe collects both streams, so output and errors interleave in Captured::output in the
  // order they were written.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The group is set before the user because once setuid drops root the group can no longer be
    // changed. The uid doubles as the gid. Exit status 126 marks a failed switch and 127 a failed
    // exec.
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Captured result;
  char buffer[4096];
  // Reads until EOF. EOF arrives only after every write end is closed, which is why the parent
  // closes its own copy first.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal is reported as 128 plus the signal number; for example, SIGKILL (9)
  // gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The testsvc binary in the build's bin directory. A service installed from it is registered under
// its canonical path.
fs::path Testsvc() { return testing_support::bin_dir() / "testsvc"; }

using testing_support::Daemon;

// Connects with connect access and opens the named service. The result stays null when the manager
// cannot be opened, and tests such as the long-path case expect null for a service that isn't
// registered.
std::unique_ptr<svc::ServiceHandle> OpenService(const std::string& name, DWORD access) {
  std::unique_ptr<svc::ManagerHandle> manager;
  std::unique_ptr<svc::ServiceHandle> service;
  if (svc::ManagerHandle::open(svc::kScManagerConnect, manager) == platform::kErrorSuccess)
    manager->open_service(name, access, service);
  return service;
}

using testing_support::read_file;

// ---- PrintError, without a manager ------------------------------------------------------------

TEST(PrintErrorTest, PrintsTheSystemTextOrTheCodeInLowerCaseHex) {
  struct Case {
    DWORD code;
    const char* what;
    std::string line;
  };
  // Each case is printed twice, through the wide installer and through the narrow one, and both
  // calls must return the code they were given. The last code has no system text, so it is printed
  // in lower-case hex with no \r\n.
  const Case cases[] = {
      {1060, "OpenService", kMissingService},
      {5, "OpenSCManager", "OpenSCManager failed: Access is denied.\r\n\n"},
      {0xABCDEF, "CreateService", "CreateService failed: Unknown error abcdef\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring wideWhat = platform::codepage::utf8_to_wide(c.what);
    // Standard output is captured around both calls, so the expected text is the line repeated.
    testing::internal::CaptureStdout();
    EXPECT_EQ(foundation::SvsInstaller::PrintError(c.code, wideWhat), c.code);
    EXPECT_EQ(foundation::SvsInstallerA::PrintError(c.code, c.what), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line + c.line);
  }
}

// Names longer than 255 characters are cut rather than refused: 300 'n's are stored as 255.
TEST(SvsInstallerTest, KeepsAtMost255CharactersAndTakesANullDescriptionAsNone) {
  const std::wstring longName(300, L'n');
  foundation::SvsInstaller installer(longName.c_str(), L"Display", nullptr);
  EXPECT_EQ(installer.ServiceName, std::wstring(255, L'n'));
  EXPECT_EQ(installer.DisplayName, L"Display");
  EXPECT_TRUE(installer.Description.empty());
}

// ---- The command line, from a console --------------------------------------------------------

class ServiceProgramTest : public ::testing::Test {
 protected:
  // The mode is replaced with rwx for the owner and r-x for group and others, whatever mode
  // TempMachine created.
  void SetUp() override {
    // Other users must reach the manager's socket below the root.
    fs::permissions(machine.root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                        fs::perms::group_read | fs::perms::others_read);
  }
  // ::Testsvc names the free function, which this member hides.
  Captured Testsvc(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
    return RunProgram(::Testsvc(), args, machine.root(), uid);
  }
  // Any failure becomes a non-fatal test failure, and a default-constructed config is returned so
  // the caller's comparisons fail as well.
  svc::ServiceConfig Config(const std::string& name) {
    svc::ServiceConfig config;
    auto service = OpenService(name, svc::kServiceQueryConfig);
    EXPECT_TRUE(service) << name;
    if (service) {
      EXPECT_EQ(service->query_config(config), platform::kErrorSuccess);
    }
    return config;
  }

  // Each test gets its own root, shared by the daemon and every program run in that test.
  testing_support::TempMachine machine;
};

TEST_F(ServiceProgramTest, InstallsAndRemovesAndExitsWithOneOnFailure) {
  Daemon daemon(machine.root());
  ASSERT_TRUE(daemon.ready());
  struct Step {
    std::vector<std::string> args;
    std::string output;
    int exitCode;
  };
  // In order, on one manager.
  const Step steps[] = {
      {{"--name", "Svc", "-install"}, "", 0},
      {{"--name", "Svc", "-install"}, "", 0},  // installed already: nothing printed, nothing changed
      {{"--name", "Svc", "-REMOVE"}, "", 0},
      {{"--name", "Svc", "-Remove"}, kMissingService, 1},
      {{"--name", "Svc", "-remove", "-INSTALL"}, "", 0},  // both: installs
      {{"--name", "Svc", "-removed"}, "", 0},              // any word that holds the option
      {{"--name", "Svc", "x-installer"}, "", 0},
  };
  // The steps share one daemon, so each expectation depends on what earlier steps left. The second
  // -install finds Svc present, the second remove finds it gone and exits 1, and the last three
  // words leave Svc installed for the config check below.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.back());
    const Captured run = Testsvc(step.args);
    EXPECT_EQ(run.output, step.output);
    EXPECT_EQ(run.exitCode, step.exitCode);
  }

  const svc::ServiceConfig config = Config("Svc");
  // The image path is the program's canonical path in quotes, followed by the --name argument
  // given when it was installed.
  EXPECT_EQ(config.image_path, "\"" + fs::canonical(::Testsvc()).string() + "\" --name Svc");
  EXPECT_EQ(config.display_name, "Test Service Svc");
  EXPECT_EQ(config.description, "Records the controls it receives.");
  EXPECT_EQ(config.service_type, svc::kServiceWin32OwnProcess);
  EXPECT_EQ(config.start_type, svc::kServiceAutoStart);
  EXPECT_EQ(config.error_control, svc::kServiceErrorNormal);
}

// A second copy installing under the same default name TestSvc leaves the first registration's
// image path in place.
TEST_F(ServiceProgramTest, InstallingAgainFromElsewhereChangesNothing) {
  Daemon daemon(machine.root());
  ASSERT_TRUE(daemon.ready());
  ASSERT_EQ(Testsvc({"-install"}).exitCode, 0);
  const fs::path copy = machine.root() / "elsewhere" / "testsvc";
  fs::create_directories(copy.parent_path());
  fs::copy_file(::Testsvc(), copy);
  const Captured again = RunProgram(copy, {"-install"}, machine.root());
  EXPECT_EQ(again.output, "");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(Config("TestSvc").image_path, "\"" + fs::canonical(::Testsvc()).string() + "\" --name TestSvc");
}

TEST_F(ServiceProgramTest, ReportsWhatStopsTheInstallation) {
  // Without a manager.
  Captured run = Testsvc({"-install"});
  // No daemon has been started yet, so opening the manager itself fails.
  EXPECT_EQ(run.output, "OpenSCManager failed: The RPC server is unavailable.\r\n\n");
  EXPECT_EQ(run.exitCode, 1);

  Daemon daemon(machine.root());
  ASSERT_TRUE(daemon.ready());
  // A program path longer than 259 characters is refused, not registered cut short.
  fs::path deep = machine.root();
  while (deep.string().size() < 260) deep /= std::string(40, 'd');
  // The loop above stops once the path reaches 260 characters, so deep / testsvc is certainly
  // longer than 259.
  fs::create_directories(deep);
  fs::copy_file(::Testsvc(), deep / "testsvc");
  run = RunProgram(deep / "testsvc", {"-install"}, machine.root());
  EXPECT_EQ(run.output, "GetModuleFileName failed: The data area passed to a system call is too small.\r\n\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(OpenService("TestSvc", svc::kServiceQueryConfig));

  // Running as uid 65534 needs the right to change users, so the rest of the test runs only as
  // root.
  if (::geteuid() != 0) GTEST_SKIP() << "the user without rights needs root to become";
  // That user must reach the program and the manager's socket wherever the build tree lies, so
  // what refuses it is its credentials.
  fs::permissions(machine.root(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec, fs::perm_options::add);
  // A copy directly under the root, which that user can reach after the permissions were added
  // above.
  const fs::path reachable = machine.root() / "testsvc";
  fs::copy_file(::Testsvc(), reachable);
  run = RunProgram(reachable, {"-install"}, machine.root(), 65534);
  EXPECT_EQ(run.output, "OpenSCManager failed: Access is denied.\r\n\n");
  EXPECT_EQ(run.exitCode, 1);
  // The test's own user installs the service, so the second run as the other user opens the
  // manager but fails at OpenService.
  ASSERT_EQ(Testsvc({"-install"}).exitCode, 0);
  run = RunProgram(reachable, {"-remove"}, machine.root(), 65534);
  EXPECT_EQ(run.output, "OpenService failed: Access is denied.\r\n\n");
  EXPECT_EQ(run.exitCode, 1);
}

// With no option word and no manager involved, the program does nothing and exits 0.
TEST_F(ServiceProgramTest, WithoutOptionsFromAConsoleEndsAtOnceWithoutOutput) {
  const Captured run = Testsvc({});
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.exitCode, 0);
}

// ---- testsvc run by the manager ----------------------------------------------------------------

class TestServiceUnderDaemonTest : public ServiceProgramTest {
 protected:
  // poll_status stores each status it observes in seen, when seen is given.
  template <class Predicate>
  bool PollStatus(svc::ServiceHandle& service, Predicate done, std::vector<svc::ServiceStatus>* seen = nullptr) {
    return testing_support::poll_status(service, done, seen);
  }
  bool WaitForState(svc::ServiceHandle& service, DWORD state) {
    return PollStatus(service, [state](const svc::ServiceStatus& s) { return s.current_state == state; });
  }
  // Rereads logs/<name>.hooks on every call and returns its lines in file order, one per control
  // recorded.
  std::vector<std::string> HookLines(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(machine.root() / "logs" / (name + ".hooks")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits only for at least count lines; extra or wrong lines are caught by the final equality
  // check.
  bool WaitForHookLines(const std::string& name, std::size_t count) {
    return testing_support::eventually([&] { return HookLines(name).size() >= count; });
  }
};

TEST_F(TestServiceUnderDaemonTest, RunsServesControlsOnTheControlThreadAndStops) {
  Daemon daemon(machine.root());
  ASSERT_TRUE(daemon.ready());
  ASSERT_EQ(Testsvc({"--name", "Hooked", "-install"}).exitCode, 0);
  auto service = OpenService("Hooked", svc::kServiceAllAccess);
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start({}), platform::kErrorSuccess);
  ASSERT_TRUE(WaitForState(*service, svc::kServiceRunning));

  struct Control {
    DWORD code;
    DWORD eventType;
    std::string line;
    DWORD stateAfter;  // the state its hook reports, awaited before the next control
  };
  // Each control is sent only after the previous one's line appears, so the file order matches the
  // send order. The last word of a line tells codes logged by the dispatcher apart from those
  // logged as control.
  const Control controls[] = {
      {6, 0, "6 0 control", 0},
      {11, 32768, "11 32768 control", 0},
      {13, 10, "13 10 control", 0},
      {200, 0, "200 0 dispatcher", 0},
      {16, 0, "16 0 dispatcher", 0},
      {2, 0, "2 0 control", svc::kServicePaused},
      {3, 0, "3 0 control", svc::kServiceRunning},
      {1, 0, "1 0 control", svc::kServiceStopped},
  };
  std::vector<std::string> expected;
  for (const auto& control : controls) {
    SCOPED_TRACE(control.line);
    svc::ServiceStatus status;
    EXPECT_EQ(service->control(control.code, control.eventType, &status), platform::kErrorSuccess);
    expected.push_back(control.line);
    ASSERT_TRUE(WaitForHookLines("Hooked", expected.size()));
    // A zero stateAfter means no state change is awaited for that control.
    if (control.stateAfter) {
      ASSERT_TRUE(WaitForState(*service, control.stateAfter));
    }
  }
  EXPECT_EQ(HookLines("Hooked"), expected);
  svc::ServiceStatus status;
  ASSERT_EQ(service->query_status(status), platform::kErrorSuccess);
  EXPECT_EQ(status.win32_exit_code, 0u);  // ended after reporting STOPPED, not unexpectedly
}

TEST_F(TestServiceUnderDaemonTest, SlowStopIsReportedWithRisingCheckpoints) {
  // Run needs 20 s after the stop request, 200 ms at this scale; Stop re-reports every 50 ms.
  Daemon daemon(machine.root(), {{"APPLIANCE_TIME_SCALE", "100"}, {"TESTSVC_SLOW_RUN_MS", "20000"}});
  ASSERT_TRUE(daemon.ready());
  ASSERT_EQ(Testsvc({"-install"}).exitCode, 0);
  auto service = OpenService("TestSvc", svc::kServiceAllAccess);
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start({}), platform::kErrorSuccess);
  ASSERT_TRUE(WaitForState(*service, svc::kServiceRunning));

  svc::ServiceStatus status;
  ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  std::vector<svc::ServiceStatus> seen;
  // seen collects every status observed until the service reports stopped.
  ASSERT_TRUE(PollStatus(
      *service, [](const svc::ServiceStatus& s) { return s.current_state == svc::kServiceStopped; }, &seen));

  // Consecutive stop-pending reports with the same checkpoint collapse into one. At least two
  // distinct values must remain, strictly rising, and every pending report must carry a 6000 ms
  // wait hint.
  std::vector<DWORD> checkpoints;
  for (const auto& s : seen) {
    if (s.current_state != svc::kServiceStopPending) continue;
    EXPECT_EQ(s.wait_hint, 6000u);
    if (checkpoints.empty() || checkpoints.back() != s.check_point) checkpoints.push_back(s.check_point);
  }
  ASSERT_GE(checkpoints.size(), 2u);
  for (std::size_t i = 1; i < checkpoints.size(); ++i) EXPECT_GT(checkpoints[i], checkpoints[i - 1]);
  // The slow stop appears in the hooks log only as the single stop control.
  EXPECT_EQ(HookLines("TestSvc"), std::vector<std::string>{"1 0 control"});
}

}  // namespace

// The service manager daemon against clients that misbehave, a store that is damaged, a service
// that never reports and a manager that was killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "daemon.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "temp_machine.h"

namespace {

namespace svc = platform::services;
using platform::DWORD;
using testing_support::eventually;
using testing_support::read_file;
using Clock = std::chrono::steady_clock;

// Used as the first word of the hello frames these tests send.
constexpr std::uint32_t kHelloClient = 1;

// A raw connection to the manager's socket; -1 when it cannot be made.
int connect_raw(const std::filesystem::path& root, bool nonblocking = false) {
  // The manager's socket, under run/ of the given machine root.
  const std::string path = (root / "run" / "scm.sock").string();
  // A non-blocking connect fails at once instead of waiting when the manager's backlog is full, so
  // a holder can try many times quickly.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // On failure the descriptor is closed, and the caller sees only -1.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The 4-byte length prefix counts only the body, 4 bytes per word, and every value goes out least
// significant byte first. For example, frame({1, 2}) is 12 bytes: 08 00 00 00, then 01 00 00 00,
// then 02 00 00 00.
std::vector<unsigned char> frame(std::initializer_list<std::uint32_t> words) {
  std::vector<unsigned char> out;
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(static_cast<std::uint32_t>(words.size() * 4));
  for (auto w : words) put(w);
  return out;
}

// MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE. A partial send counts as
// failure.
bool send_all(int fd, const std::vector<unsigned char>& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What the manager does next on `fd` within `patience`: the first word of the message it sends
// (-1 when it closes without one, -2 when it does nothing in time).
std::int64_t next_answer(int fd, std::chrono::milliseconds patience) {
  // Returns -2 right away when nothing arrives within patience, or when poll fails.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) return -2;
  unsigned char bytes[8];
  // A one-second receive timeout keeps a message cut short from hanging MSG_WAITALL.
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Eight bytes are the 4-byte length prefix plus the first word of the body.
  const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_WAITALL);
  // End of file before any byte means the manager closed without answering.
  if (n == 0) return -1;
  if (n != 8) return -2;
  // Bytes 4 to 7 form the first word. bytes[7] is widened first so that shifting a high byte by 24
  // cannot overflow int.
  return bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<std::int64_t>(bytes[7]) << 24;
}

// Runs `body` in a forked child and returns its exit code, or -1 when it did not end within `patience`
// (the child is then killed).
int run_within(const std::function<int()>& body, std::chrono::milliseconds patience,
               std::chrono::milliseconds* took = nullptr) {
  // The clock starts before fork, so `took` includes the time to fork and to run the body.
  const auto started = Clock::now();
  const pid_t child = ::fork();
  // _exit leaves the child without running the parent's exit handlers or the test framework's
  // teardown.
  if (child == 0) ::_exit(body());
  int status = 0;
  // The child is polled every millisecond. WNOHANG returns 0 while it is still running.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() - started > patience) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      // The killed child is reaped first, so it leaves no zombie.
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // took is set only when the child ended in time.
  if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // A death by signal reports 128 plus the signal number, so SIGKILL gives 137, apart from 0 and
  // -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Exit codes: 0 when the listing succeeds, 2 when the manager cannot be opened, 3 when the listing
// fails.
int list_services() {
  std::unique_ptr<svc::ManagerHandle> manager;
  std::vector<std::pair<svc::ServiceConfig, svc::ServiceStatus>> all;
  if (svc::ManagerHandle::open(svc::kScManagerConnect | svc::kScManagerEnumerateService, manager) != 0) return 2;
  return manager->list(all) == 0 ? 0 : 3;
}

class HostileClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Becoming user 65534 needs root, so without it every test of this fixture is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
    ::chmod(machine_.root().c_str(), 0755);
  }

  testing_support::TempMachine machine_;
};

// The audit's lock-out: idle connections of an unprivileged user used up the daemon's descriptors
// for good. A daemon with 64 descriptors stands for one with the usual limit and more holders.
TEST_F(HostileClientsTest, AnotherUsersIdleConnectionsCannotLockRootOut) {
  // A count close to the daemon's 64 descriptors, so holding them all would leave none for root.
  constexpr int kAttempts = 60;
  testing_support::Daemon daemon(machine_.root(), {}, 64);
  ASSERT_TRUE(daemon.ready()) << daemon.log();
  const pid_t daemon_pid = daemon.process().pid();
  // The count once the connection that found the daemon ready has been let go.
  int baseline = -1;
  // The baseline is taken only once two counts 200 ms apart agree and are positive.
  ASSERT_TRUE(eventually([&] {
    const int before = testing_support::open_descriptors(daemon_pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return (baseline = testing_support::open_descriptors(daemon_pid)) == before && baseline > 0;
  }));

  std::array<int, 2> report{};  // holder -> test: how many connections it holds
  std::array<int, 2> release{};  // test -> holder: closed when the holder may go
  ASSERT_EQ(::pipe(report.data()), 0);
  ASSERT_EQ(::pipe(release.data()), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The holder child drops to another user and keeps its connections open until the parent closes
  // `release`.
  if (holder == 0) {
    ::close(report[0]);
    ::close(release[1]);
    // The group is set first, because after setuid the process could no longer change it. Exit
    // codes 20 and 21 tell the failures apart.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(20);
    std::vector<int> fds;
    for (int i = 0; i < kAttempts; ++i) {
      int fd = connect_raw(machine_.root(), true);
      if (fd >= 0) fds.push_back(fd);
    }
    // This gives the daemon time to answer or close each connection before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int held = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      // Nothing readable and no hang-up means the daemon is still keeping that connection open.
      if (::poll(&p, 1, 0) == 0) ++held;  // neither answered nor closed
    }
    if (::write(report[1], &held, sizeof held) != sizeof held) ::_exit(21);
    char byte;
    // The loop blocks until the parent closes its write end, so every connection stays open
    // meanwhile.
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  int held = -1;
  ASSERT_EQ(::read(report[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
  EXPECT_LE(held, 8) << "one user holds at most a handful of connections";

  std::chrono::milliseconds took{};
  // Root's listing runs in its own process, so a blocked daemon costs at most the one-second
  // patience.
  const int listed = run_within(list_services, std::chrono::seconds(1), &took);
  EXPECT_EQ(listed, 0) << "root's svc list did not answer within a second while another user held " << held
                       << " connections";
  std::cout << "[ figures ] another user held " << held << " of " << kAttempts
            << " connections; root's list answered in " << took.count() << " ms\n";

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(report[0]);
  int now = -1;
  // Once the holder has exited, its connections must be let go within three seconds, bringing the
  // count back to the baseline or below.
  EXPECT_TRUE(eventually(
      [&] {
        now = testing_support::open_descriptors(daemon_pid);
        return now > 0 && now <= baseline;
      },
      std::chrono::seconds(3)))
      << now << " descriptors open, " << baseline << " before the holder came";
  // The longer patience shows the daemon still answers after the holder is gone.
  EXPECT_EQ(run_within(list_services, std::chrono::seconds(5)), 0);
}

TEST_F(HostileClientsTest, IdleAndHalfSentConnectionsAreAnsweredAndClosed) {
  testing_support::Daemon daemon(machine_.root());
  ASSERT_TRUE(daemon.ready()) << daemon.log();

  // A message cut short by the end of the sender's side is answered at once.
  {
    int fd = connect_raw(machine_.root());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, frame({kHelloClient, svc::kScManagerConnect})));
    // An answer whose first word is 0 ends the handshake, so the next message is read as a
    // request.
    ASSERT_EQ(next_answer(fd, std::chrono::seconds(5)), 0);
    // frame({19, 0}) is 12 bytes. Cutting it to 6 keeps the whole length prefix and 2 bytes of the
    // first word.
    auto half = frame({19, 0});
    half.resize(6);
    ASSERT_TRUE(send_all(fd, half));
    ::shutdown(fd, SHUT_WR);
    const auto started = Clock::now();
    EXPECT_EQ(next_answer(fd, std::chrono::seconds(10)), platform::kErrorInvalidParameter);
    // The answer must come within one second, not after the silence timeout that the next block
    // relies on.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    ::close(fd);
  }
  // One that stops part-way is answered once the sender has been silent for a few seconds.
  {
    int fd = connect_raw(machine_.root());
    ASSERT_GE(fd, 0);
    auto half = frame({kHelloClient, svc::kScManagerConnect});
    // Only 2 bytes of the length prefix are sent, and the connection then stays open with nothing
    // more.
    half.resize(2);
    ASSERT_TRUE(send_all(fd, half));
    EXPECT_EQ(next_answer(fd, std::chrono::seconds(10)), platform::kErrorInvalidParameter);
    ::close(fd);
  }
  // Another user's connections that send nothing are closed, a handle of its connects again by itself;
  // root's connections are not timed out.
  int root_fd = connect_raw(machine_.root());
  // Root's connection is opened and greeted before the other user's connections, and must survive
  // their timeouts.
  ASSERT_TRUE(send_all(root_fd, frame({kHelloClient, svc::kScManagerConnect | svc::kScManagerEnumerateService})));
  ASSERT_EQ(next_answer(root_fd, std::chrono::seconds(5)), 0);
  const std::filesystem::path root = machine_.root();
  // Each return code from 1 to 7 names the step that failed. silent never sends, while idle
  // completes a hello and is then left quiet.
  EXPECT_EQ(testing_support::run_as_nobody([&] {
              int silent = connect_raw(root);
              int idle = connect_raw(root);
              if (silent < 0 || idle < 0 || !send_all(idle, frame({kHelloClient, svc::kScManagerConnect}))) return 1;
              if (next_answer(idle, std::chrono::seconds(5)) != 0) return 2;
              std::unique_ptr<svc::ManagerHandle> manager;
              if (svc::ManagerHandle::open(svc::kScManagerConnect | svc::kScManagerEnumerateService, manager)) return 3;
              const auto opened = Clock::now();
              // The silent connection must be closed without any message.
              if (next_answer(silent, std::chrono::seconds(10)) != -1) return 4;
              if (next_answer(idle, std::chrono::seconds(10)) < 0) return 5;  // the notice
              if (next_answer(idle, std::chrono::seconds(2)) != -1) return 6;
              // Waiting until six seconds after opening lets the handle's own connection time out.
              // The listing then succeeds only if the handle connects again.
              std::this_thread::sleep_until(opened + std::chrono::seconds(6));
              std::vector<std::pair<svc::ServiceConfig, svc::ServiceStatus>> all;
              return manager->list(all) == 0 ? 0 : 7;
            }),
            0);
  // A request on root's connection after the other user's have been closed; an answer of 0 shows
  // it was not timed out.
  ASSERT_TRUE(send_all(root_fd, frame({19})));
  EXPECT_EQ(next_answer(root_fd, std::chrono::seconds(5)), 0);
  ::close(root_fd);
}

// --- A damaged store ----------------------------------------------------------------------------

TEST(DamagedStore, TheDaemonRefusesToStartAndSaysWhichFileAndWhy) {
  testing_support::TempMachine machine;
  platform::registry::Key key;
  // Creating a key is what makes registry.db exist, so there is a file to damage.
  ASSERT_EQ(platform::registry::create_key(platform::registry::Root::kLocalMachine,
                                           L"SYSTEM\\CurrentControlSet\\Services", platform::registry::kKeyAllAccess,
                                           key, nullptr),
            platform::kErrorSuccess);
  // The store is closed first, so this process holds nothing open while the file is overwritten.
  platform::registry::close_store();
  {
    // Opening for both input and output does not truncate. Only the first 16 bytes are
    // overwritten.
    std::fstream file(machine.root() / "registry.db", std::ios::in | std::ios::out | std::ios::binary);
    file.write("not a database!!", 16);
  }

  testing_support::Daemon daemon(machine.root());
  EXPECT_FALSE(daemon.ready());
  // The daemon must exit on its own within 60 seconds, with exit code 1.
  EXPECT_EQ(daemon.process().wait(60000), platform::kWaitObject0);
  EXPECT_EQ(daemon.process().exit_code(), 1u);
  const std::string log = daemon.log();
  EXPECT_NE(log.find((machine.root() / "registry.db").string() + ": file is not a database"), std::string::npos)
      << log;
  std::unique_ptr<svc::ManagerHandle> manager;
  // With no daemon running, opening the manager reports it unavailable.
  EXPECT_EQ(svc::ManagerHandle::open(svc::kScManagerConnect, manager), svc::kErrorServiceManagerUnavailable);

  const auto entries = platform::eventlog::query(platform::eventlog::kApplicationLog, L"Service Control Manager");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, platform::eventlog::kErrorType);
  // The single entry carries the reason as its only string.
  ASSERT_EQ(entries[0].strings.size(), 1u);
  EXPECT_NE(entries[0].strings[0].find(L"registry.db: file is not a database"), std::wstring::npos);
}

// --- A service that never reports --------------------------------------------------------------

class SilentServiceTest : public ::testing::Test {
 protected:
  // A service that never connects, leaving its pid where the test can read it.
  std::unique_ptr<svc::ServiceHandle> create_silent(svc::ManagerHandle& manager, const std::string& name,
                                                    const std::string& shell = "exec sleep 600") {
    // The shell writes its own pid to the note file and then runs `shell`. The default uses exec,
    // so the note holds the pid of the process that keeps running.
    svc::ServiceConfig config;
    config.name = name;
    config.display_name = name + " Display";
    config.image_path = "/bin/sh -c \"echo $$ > " + note(name).string() + "; " + shell + "\"";
    std::unique_ptr<svc::ServiceHandle> service;
    EXPECT_EQ(manager.create_service(config, svc::kServiceAllAccess, service), platform::kErrorSuccess);
    return service;
  }

  // Starts a daemon with `environment`, then a silent service "Mute" on it; its pid.
  pid_t start_mute(std::vector<std::pair<std::string, std::string>> environment = {}) {
    daemon_ = std::make_unique<testing_support::Daemon>(machine_.root(), std::move(environment));
    EXPECT_TRUE(daemon_->ready()) << daemon_->log();
    EXPECT_EQ(svc::ManagerHandle::open(svc::kScManagerAllAccess, manager_), platform::kErrorSuccess);
    // 0 is returned on any failure, which the tests' ASSERT_GT on the pid catches.
    if (!manager_) return 0;
    service_ = create_silent(*manager_, "Mute");
    if (!service_ || service_->start({}) != platform::kErrorSuccess) return 0;
    // Waits until the started service has written its note file.
    return pid_of("Mute");
  }

  std::filesystem::path note(const std::string& name) const { return machine_.root() / (name + ".pid"); }

  // pid stays 0 until the note file holds a number, because a failed read leaves it unchanged.
  pid_t pid_of(const std::string& name) const {
    pid_t pid = 0;
    EXPECT_TRUE(eventually([&] {
      std::ifstream(note(name)) >> pid;
      return pid > 0;
    }));
    return pid;
  }

  // Running (a zombie that nobody reaped has ended).
  static bool runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the ") " after the command name. rfind is used because the name itself may
    // contain ')'. For example, in "123 (sleep) S 1", line[close + 2] is 'S'.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  static svc::ServiceStatus status_of(svc::ServiceHandle& service) {
    svc::ServiceStatus status;
    EXPECT_EQ(service.query_status(status), platform::kErrorSuccess);
    return status;
  }

  testing_support::TempMachine machine_;
  std::unique_ptr<testing_support::Daemon> daemon_;
  std::unique_ptr<svc::ManagerHandle> manager_;
  std::unique_ptr<svc::ServiceHandle> service_;
};

// 30 s of appliance time are 0.3 s at this scale.
TEST_F(SilentServiceTest, AStartThatBringsNoStatusEndsWithATimeoutAndTwoEntries) {
  const pid_t pid = start_mute({{"APPLIANCE_TIME_SCALE", "100"}});
  ASSERT_GT(pid, 0);
  auto& service = service_;
  // With no status ever reported, the start must end in the stopped state once the scaled timeout
  // has run.
  ASSERT_TRUE(eventually([&] { return status_of(*service).current_state == svc::kServiceStopped; }));
  EXPECT_EQ(status_of(*service).win32_exit_code, platform::kErrorServiceRequestTimeout);
  // The manager must also end the service's process, not only mark the service stopped.
  EXPECT_TRUE(eventually([&] { return !runs(pid); }));

  std::vector<platform::eventlog::Entry> entries;
  // The wait is for at least two entries, and then exactly two are required, so a third entry
  // already logged fails.
  ASSERT_TRUE(eventually([&] {
    entries = platform::eventlog::query(platform::eventlog::kApplicationLog, L"Service Control Manager");
    return entries.size() >= 2;
  }));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].event_id, 7009u);
  EXPECT_EQ(entries[0].type, platform::eventlog::kErrorType);
  // The message keeps the unscaled 30000 ms even though the wait itself was scaled down.
  EXPECT_EQ(entries[0].strings, std::vector<std::wstring>{L"A timeout was reached (30000 milliseconds) while waiting "
                                                          L"for the Mute Display service to connect."});
  EXPECT_EQ(entries[1].event_id, 7000u);
  EXPECT_EQ(entries[1].type, platform::eventlog::kErrorType);
  EXPECT_EQ(entries[1].strings,
            std::vector<std::wstring>{L"The Mute Display service failed to start due to the following error: The "
                                      L"service did not respond to the start or control request in a timely fashion."});
  // It starts again like any stopped service.
  EXPECT_EQ(service->start({}), platform::kErrorSuccess);
}

TEST_F(SilentServiceTest, AStopWhileStartingEndsTheProcess) {
  // Without a time scale the start timeout is long, so the service is still start-pending when it
  // is queried.
  const pid_t pid = start_mute();
  ASSERT_GT(pid, 0);
  auto& service = service_;
  EXPECT_EQ(status_of(*service).current_state, svc::kServiceStartPending);
  svc::ServiceStatus status;
  // The stop is answered at once with stop-pending, while the process is ended afterwards.
  ASSERT_EQ(service->control(svc::kControlStop, 0, &status), platform::kErrorSuccess);
  EXPECT_EQ(status.current_state, svc::kServiceStopPending);
  ASSERT_TRUE(eventually([&] { return status_of(*service).current_state == svc::kServiceStopped; }));
  // A stop asked for by a client ends with exit code 0 and, as checked below, no event-log
  // entries.
  EXPECT_EQ(status_of(*service).win32_exit_code, 0u);
  EXPECT_TRUE(eventually([&] { return !runs(pid); }));
  EXPECT_TRUE(platform::eventlog::query(platform::eventlog::kApplicationLog, L"Service Control Manager").empty());
}

// --- A manager that was killed ------------------------------------------------------------------

TEST_F(SilentServiceTest, TheNextManagerEndsWhatAKilledOneLeftRunning) {
  auto daemon = std::make_unique<testing_support::Daemon>(machine_.root());
  ASSERT_TRUE(daemon->ready()) << daemon->log();
  pid_t pid = 0;
  {
    std::unique_ptr<svc::ManagerHandle> manager;
    ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerAllAccess, manager), platform::kErrorSuccess);
    // It ignores SIGTERM and the loss of its manager.
    auto service = create_silent(*manager, "Stubborn", "trap '' TERM HUP; exec sleep 600");
    ASSERT_TRUE(service);
    ASSERT_EQ(service->start({}), platform::kErrorSuccess);
    pid = pid_of("Stubborn");
  }
  ::kill(daemon->process().pid(), SIGKILL);
  ASSERT_EQ(daemon->process().wait(60000), platform::kWaitObject0);
  daemon.reset();
  // The service must still be running, or the new manager would have nothing to end.
  ASSERT_TRUE(runs(pid));

  // The note is removed so that pid_of after the next start reads the new pid, not the old one.
  std::filesystem::remove(note("Stubborn"));
  daemon = std::make_unique<testing_support::Daemon>(machine_.root(),
                                                     std::vector<std::pair<std::string, std::string>>{
                                                         {"APPLIANCE_TIME_SCALE", "10"}});
  ASSERT_TRUE(daemon->ready()) << daemon->log();
  // By the time the new manager is ready, it must already have ended the old instance.
  EXPECT_FALSE(runs(pid)) << "the new manager left the old instance running";
  // The log must name the service and the pid it ended.
  EXPECT_NE(daemon->log().find("Stubborn (process " + std::to_string(pid) + ")"), std::string::npos) << daemon->log();

  std::unique_ptr<svc::ManagerHandle> manager;
  ASSERT_EQ(svc::ManagerHandle::open(svc::kScManagerAllAccess, manager), platform::kErrorSuccess);
  std::unique_ptr<svc::ServiceHandle> service;
  ASSERT_EQ(manager->open_service("Stubborn", svc::kServiceAllAccess, service), platform::kErrorSuccess);
  // A service left running by the killed manager shows as stopped under the new one.
  EXPECT_EQ(status_of(*service).current_state, svc::kServiceStopped);
  ASSERT_EQ(service->start({}), platform::kErrorSuccess);
  const pid_t second = pid_of("Stubborn");
  EXPECT_NE(second, pid);
  EXPECT_TRUE(runs(second));
  // Stopping works on the new instance, and its process must then end too.
  EXPECT_EQ(service->control(svc::kControlStop, 0, nullptr), platform::kErrorSuccess);
  EXPECT_TRUE(eventually([&] { return !runs(second); }));
}

}  // namespace

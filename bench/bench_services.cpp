// The service manager through its daemon: starting a service until it reports RUNNING, and one
// control round trip (interrogate). The program is also the service it measures: started by the
// manager it runs a minimal service on the dispatcher API. Beside the round trip its floor: a plain
// relay of the same shape (client -> relay process -> service process and back) over Unix sockets.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/app.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace {

namespace svc = platform::services;
using platform::DWORD;

// The same name is given to the manager in config.name and to the dispatcher in run_as_service, so
// the started process registers under the service the manager created.
constexpr char kServiceName[] = "BenchSvc";
// kPatienceMs bounds each wait here: the init run, the manager coming up, each wait for a service
// state and the daemon's exit.
constexpr DWORD kPatienceMs = 30000;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// ---- The service side. ----------------------------------------------------------------------

svc::StatusHandle g_status = 0;
// g_stop is created in run_as_service before the dispatcher starts, so both the control handler
// and service_main find it set up.
std::unique_ptr<platform::Event> g_stop;

// Only the service type, the given state and the accepted controls are filled in; every other
// field of the status is zero.
void report(DWORD state, DWORD accepted) {
  svc::set_service_status(g_status, svc::ServiceStatus{svc::kServiceWin32OwnProcess, state, accepted, 0, 0, 0, 0});
}

// service_main registers the handler under argv[0] and reports RUNNING. It then blocks on g_stop
// until a stop control sets the event, and reports STOPPED. An interrogate is answered by
// reporting RUNNING again.
void service_main(DWORD, char** argv) {
  g_status = svc::register_handler(argv[0], [](DWORD control, DWORD, void*, void*) -> DWORD {
    if (control == svc::kControlStop) g_stop->set();
    if (control == svc::kControlInterrogate) report(svc::kServiceRunning, svc::kAcceptStop);
    return 0;
  }, nullptr);
  report(svc::kServiceRunning, svc::kAcceptStop);
  g_stop->wait(platform::kInfinite);
  report(svc::kServiceStopped, 0);
}

int run_as_service() {
  g_stop = platform::Event::create(true, false);
  return svc::start_dispatcher({{kServiceName, service_main}}) ? 0 : 1;
}

// ---- The floor: a plain three-process relay. --------------------------------------------------

// A control request and its answer as the manager's wire frames them: a length word and a few words.
constexpr std::size_t kRequestBytes = 4 + 12;
// Every buffer is sized for the answer, the larger of the two frames (36 bytes against 16), so the
// same buffer carries both the request and the answer.
constexpr std::size_t kAnswerBytes = 4 + 32;

// write and read may move fewer bytes than asked, so the loop continues until size bytes have
// moved. For example, a 16-byte read can return 10 bytes and then 6. A zero or negative result,
// from an error or a closed peer, returns false, and that ends the relay loops.
bool transfer(int fd, unsigned char* bytes, std::size_t size, bool out) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = out ? ::write(fd, bytes + done, size - done) : ::read(fd, bytes + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A relay process between the client's socket and a service process; both end when the client closes.
class SocketRelay {
 public:
  // to_relay joins the client to the relay, and to_service joins the relay to the service. The
  // parent closes to_service[1] before forking the relay, so only the service holds that end. When
  // the relay exits, the service then reads end-of-file and exits too.
  SocketRelay() {
    int to_relay[2];
    int to_service[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_relay) == 0 &&
              ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_service) == 0,
          "socketpair failed");
    service_ = spawn([&] {
      ::close(to_relay[0]);
      ::close(to_relay[1]);
      ::close(to_service[0]);
      std::array<unsigned char, kAnswerBytes> buffer{};
      // The service child reads a 16-byte request and answers with 36 bytes, until a read or a
      // write fails.
      while (transfer(to_service[1], buffer.data(), kRequestBytes, false))
        if (!transfer(to_service[1], buffer.data(), kAnswerBytes, true)) break;
    });
    ::close(to_service[1]);
    relay_ = spawn([&] {
      ::close(to_relay[0]);
      std::array<unsigned char, kAnswerBytes> buffer{};
      // The relay forwards each request to the service and each answer back to the client. The
      // first transfer that fails ends the child.
      while (transfer(to_relay[1], buffer.data(), kRequestBytes, false) &&
             transfer(to_service[0], buffer.data(), kRequestBytes, true) &&
             transfer(to_service[0], buffer.data(), kAnswerBytes, false) &&
             transfer(to_relay[1], buffer.data(), kAnswerBytes, true)) {
      }
    });
    ::close(to_service[0]);
    ::close(to_relay[1]);
    // After both forks the parent keeps only to_relay[0]. Closing it is what lets the relay and
    // then the service reach end-of-file.
    client_ = to_relay[0];
  }
  // The client socket is closed first. If the parent waited first, the relay would never read
  // end-of-file and waitpid would block.
  ~SocketRelay() {
    ::close(client_);
    ::waitpid(relay_, nullptr, 0);
    ::waitpid(service_, nullptr, 0);
  }
  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;

  bool round_trip() {
    std::array<unsigned char, kAnswerBytes> buffer{};
    return transfer(client_, buffer.data(), kRequestBytes, true) &&
           transfer(client_, buffer.data(), kAnswerBytes, false);
  }

 private:
  template <typename Body>
  static pid_t spawn(Body body) {
    const pid_t pid = ::fork();
    check(pid >= 0, "fork failed");
    // The child runs the body and then calls _exit, so it never returns into the benchmark code
    // and runs no atexit handlers or static destructors.
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    return pid;
  }

  pid_t relay_ = -1;
  pid_t service_ = -1;
  int client_ = -1;
};

// The relay and its two forks are made before the loop, so only the round trips are timed. Each
// call of the function gets a fresh relay.
void BM_SocketRelayRoundTrip(benchmark::State& state) {
  SocketRelay relay;
  for (auto _ : state) {
    if (!relay.round_trip()) state.SkipWithError("the relay broke off");
  }
}
BENCHMARK(BM_SocketRelayRoundTrip)->Unit(benchmark::kMicrosecond);

// ---- The measuring side. --------------------------------------------------------------------

// A machine root with a running manager and the service installed; all removed at exit.
class ManagedMachine {
 public:
  // The appliance tool is found next to this executable through /proc/self/exe. The constructor
  // runs the tool's init until it exits with 0, then starts the daemon and polls every 5 ms until
  // a manager handle opens. Last, it installs this same executable as the service.
  ManagedMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "appliance-bench-XXXXXX").string();
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    root_ = tmpl;
    platform::app::set_machine_root(root_);
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string tool = "\"" + (self.parent_path() / "appliance").string() + "\" --root \"" + root_.string() + "\" ";
    std::unique_ptr<platform::process::Process> init;
    check(platform::process::Process::start(tool + "init", {}, init) == platform::kErrorSuccess &&
              init->wait(kPatienceMs) == platform::kWaitObject0 && init->exit_code() == 0,
          "cannot make a machine root with " + tool);
    check(platform::process::Process::start(tool + "svc daemon", {}, daemon_) == platform::kErrorSuccess,
          "cannot start " + tool);
    const std::uint64_t deadline = platform::time::deadline_after(kPatienceMs);
    while (svc::ManagerHandle::open(svc::kScManagerAllAccess, manager_) != platform::kErrorSuccess) {
      check(platform::time::clock().monotonic_ms() < deadline, "the service manager did not come up");
      platform::time::sleep_ms(5);
    }
    svc::ServiceConfig config;
    config.name = kServiceName;
    config.image_path = "\"" + self.string() + "\"";
    check(manager_->create_service(config, svc::kServiceAllAccess, service_) == platform::kErrorSuccess,
          "cannot create the service");
  }

  // The service and manager handles are released before the daemon gets SIGTERM. The constructor
  // waits up to kPatienceMs for the daemon to exit before removing the root.
  ~ManagedMachine() {
    service_.reset();
    manager_.reset();
    ::kill(daemon_->pid(), SIGTERM);
    daemon_->wait(kPatienceMs);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  ManagedMachine(const ManagedMachine&) = delete;
  ManagedMachine& operator=(const ManagedMachine&) = delete;

  svc::ServiceHandle& service() { return *service_; }

  // wait_for polls without sleeping. A failed query counts as "not yet", and reaching the deadline
  // throws.
  void wait_for(DWORD state) {
    svc::ServiceStatus status;
    const std::uint64_t deadline = platform::time::deadline_after(kPatienceMs);
    while (service_->query_status(status) != platform::kErrorSuccess || status.current_state != state)
      check(platform::time::clock().monotonic_ms() < deadline, "the service did not reach its state");
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<platform::process::Process> daemon_;
  std::unique_ptr<svc::ManagerHandle> manager_;
  std::unique_ptr<svc::ServiceHandle> service_;
};

// The managed machine is built on the first call, which each benchmark makes before timing, and it
// is shared by both benchmarks.
ManagedMachine& machine() {
  static ManagedMachine instance;
  return instance;
}

void BM_StartToRunning(benchmark::State& state) {
  auto& m = machine();
  for (auto _ : state) {
    check(m.service().start({}) == platform::kErrorSuccess, "start failed");
    m.wait_for(svc::kServiceRunning);
    // Stopping is not timed, so each iteration measures only start to RUNNING and leaves the
    // service stopped for the next start.
    state.PauseTiming();
    svc::ServiceStatus status;
    m.service().control(svc::kControlStop, 0, &status);
    m.wait_for(svc::kServiceStopped);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToRunning)->Unit(benchmark::kMillisecond);

void BM_InterrogateRoundTrip(benchmark::State& state) {
  auto& m = machine();
  // The service is started once before the loop, so only the interrogate calls are timed. Their
  // return codes are not checked.
  check(m.service().start({}) == platform::kErrorSuccess, "start failed");
  m.wait_for(svc::kServiceRunning);
  svc::ServiceStatus status;
  for (auto _ : state) {
    DWORD rc = m.service().control(svc::kControlInterrogate, 0, &status);
    benchmark::DoNotOptimize(rc);
  }
  // The service is stopped after the loop, so a later run of either benchmark can start it again.
  m.service().control(svc::kControlStop, 0, &status);
  m.wait_for(svc::kServiceStopped);
}
BENCHMARK(BM_InterrogateRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // When started by the manager with APPLIANCE_SERVICE_NAME in its environment, the program runs
  // as the service instead of the benchmarks.
  if (std::getenv("APPLIANCE_SERVICE_NAME")) return run_as_service();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

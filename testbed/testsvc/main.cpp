// testsvc: a do-nothing service on the suite's framework that accepts every control and appends
// each hook call to logs/<name>.hooks under the machine root, one line "<code> <event type> <thread>"
// (thread: "control" for the framework's control thread, "dispatcher" for the program's main thread).
// Every control also goes, as the dispatcher delivers it and before the handler answers, into
// logs/testsvc-controls.log, one line "<name> <code> <event type>" shared by all test services, so
// the order in which the manager delivered controls to several services can be read back.
//   testsvc [--name NAME] [-install|-remove]      NAME without blanks; default "TestSvc"
// TESTSVC_SLOW_RUN_MS: Run takes that long (appliance time) to end after the stop request.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <filesystem>
#include <string>
#include <vector>
#include <string_view>
#include <thread>

#include "foundation/svs_base.h"
#include "foundation/svs_program.h"
#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace {

namespace svc = platform::services;
using foundation::DWORD;

constexpr DWORD kAcceptEverything = svc::kAcceptStop | svc::kAcceptPauseContinue | svc::kAcceptShutdown |
                                    svc::kAcceptParamChange | svc::kAcceptNetBindChange |
                                    svc::kAcceptHardwareProfileChange | svc::kAcceptPowerEvent |
                                    svc::kAcceptSessionChange | svc::kAcceptPreshutdown;

const std::thread::id g_mainThread = std::this_thread::get_id();

DWORD SlowRunMs() {
  const char* value = std::getenv("TESTSVC_SLOW_RUN_MS");
  return value ? static_cast<DWORD>(std::strtoul(value, nullptr, 10)) : 0;
}

// Forwards to the daemon's dispatcher and journals each control before the service's handler runs.
class JournalingDispatcher final : public svc::DispatcherBackend {
 public:
  explicit JournalingDispatcher(std::string name)
      : name_(std::move(name)), journal_(platform::app::machine_dir("logs") / "testsvc-controls.log") {}

  bool start_dispatcher(const std::vector<svc::DispatchEntry>& table) override {
    return daemon().start_dispatcher(table);
  }
  svc::StatusHandle register_handler(std::string_view service_name, svc::HandlerFunction handler,
                                     void* context) override {
    return daemon().register_handler(
        service_name,
        [this, handler = std::move(handler)](DWORD control, DWORD eventType, void* data, void* ctx) {
          Journal(control, eventType);
          return handler(control, eventType, data, ctx);
        },
        context);
  }
  svc::DeviceNotifyHandle register_device_notification(svc::StatusHandle handle, const void* filter,
                                                       DWORD flags) override {
    return daemon().register_device_notification(handle, filter, flags);
  }
  bool unregister_device_notification(svc::DeviceNotifyHandle handle) override {
    return daemon().unregister_device_notification(handle);
  }
  bool set_service_status(svc::StatusHandle handle, const svc::ServiceStatus& status) override {
    return daemon().set_service_status(handle, status);
  }

 private:
  static svc::DispatcherBackend& daemon() { return svc::daemon_dispatcher_backend(); }

  // One append of the whole line, so lines of several services never mix.
  void Journal(DWORD control, DWORD eventType) const {
    const std::string line = name_ + ' ' + std::to_string(control) + ' ' + std::to_string(eventType) + '\n';
    const int fd = ::open(journal_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }

  std::string name_;
  std::filesystem::path journal_;
};

class TestService final : public foundation::SvsBase {
 public:
  explicit TestService(const std::wstring& name)
      : foundation::SvsBase(name, L"Test Service " + name, foundation::SERVICE_WIN32_OWN_PROCESS),
        hooksPath_(platform::app::machine_dir("logs") / (platform::codepage::wide_to_utf8(name) + ".hooks")) {
    ServiceInstance = this;
  }

  void Init() override {
    RunExitEvent = platform::Event::create(true, false);
    if (!RunExitEvent) ReportError(L"CreateEvent Error for RunExitEvent", platform::last_error());
    StopEvent = platform::Event::create(true, false);
    if (!StopEvent) ReportError(L"CreateEvent Error for StopEvent", platform::last_error());
  }

  void Run() override {
    SetStatus(foundation::SERVICE_RUNNING, 0, 0, kAcceptEverything);
    StopEvent->wait(platform::kInfinite);
    if (DWORD slow = SlowRunMs()) platform::time::sleep_ms(slow);
    RunExitEvent->set();
  }

  void Stop() override {
    Record(svc::kControlStop, 0);
    StopAndWaitForRunExit(*StopEvent, *RunExitEvent);
  }

  void Cleanup() override {
    foundation::SvsBase::Cleanup();
    RunExitEvent.reset();
    StopEvent.reset();
  }

  void OnPause() override {
    Record(svc::kControlPause, 0);
    SetStatus(foundation::SERVICE_PAUSED, 0, 0, foundation::kKeepStatusValue);
  }
  void OnContinue() override {
    Record(svc::kControlContinue, 0);
    SetStatus(foundation::SERVICE_RUNNING, 0, 0, foundation::kKeepStatusValue);
  }
  void OnShutdown() override {
    Record(svc::kControlShutdown, 0);
    StopAndWaitForRunExit(*StopEvent, *RunExitEvent);
  }
  void OnPreShutdown() override { Record(svc::kControlPreshutdown, 0); }
  void OnParamChange() override { Record(svc::kControlParamChange, 0); }
  void OnDeviceEvent(DWORD eventType) override { Record(svc::kControlDeviceEvent, eventType); }
  void OnHardwareProfileChange() override { Record(svc::kControlHardwareProfileChange, 0); }
  void OnPowerEvent(DWORD eventType) override { Record(svc::kControlPowerEvent, eventType); }
  void OnUserControl(DWORD control) override { Record(control, 0); }

 private:
  void Record(DWORD control, DWORD eventType) {
    const char* thread = std::this_thread::get_id() == g_mainThread ? "dispatcher" : "control";
    std::lock_guard lock(hooksMutex_);
    std::ofstream(hooksPath_, std::ios::app) << control << ' ' << eventType << ' ' << thread << '\n';
  }

  std::unique_ptr<platform::Event> RunExitEvent;
  std::unique_ptr<platform::Event> StopEvent;
  std::filesystem::path hooksPath_;
  std::mutex hooksMutex_;
};

}  // namespace

int main(int argc, char** argv) {
  platform::app::init(argc, argv, platform::app::Bitness::k64);
  // Before the journal's folder is made: nothing may be written into a folder that is no machine root.
  if (!platform::app::require_machine_root()) return 1;

  std::wstring name = L"TestSvc";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--name") name = platform::codepage::utf8_to_wide(argv[i + 1]);

  JournalingDispatcher journaling(platform::codepage::wide_to_utf8(name));
  svc::set_dispatcher_backend(&journaling);

  foundation::ServiceProgram program;
  program.ServiceName = name;
  program.DisplayName = L"Test Service " + name;
  program.Description = L"Records the controls it receives.";
  program.DispatchName = "TestSvc";
  program.ImageArguments = L"--name " + name;
  program.CreateService = [name] { return std::make_unique<TestService>(name); };
  const int exitCode = foundation::RunServiceProgram(program);
  svc::set_dispatcher_backend(nullptr);
  return exitCode;
}

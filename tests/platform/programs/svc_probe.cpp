// A service program on the bare dispatcher API, for the service manager's tests. It appends what
// it sees to logs/<service name>.probe under the machine root, one line each:
//   "args A B"          its start arguments
//   "control C T main"  a control code C with event type T, "main" when served on the thread that
//                       started the dispatcher
//   "stopped"           just before it reports STOPPED
// Start arguments: "crash" ends the process right after RUNNING; "hold-start" stays START_PENDING
// until the first interrogate.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/services.h"
#include "platform/sync.h"

namespace svc = platform::services;

namespace {

std::mutex g_record_mutex;
std::string g_record_path;
std::thread::id g_dispatcher_thread;
svc::StatusHandle g_status = 0;
std::unique_ptr<platform::Event> g_stop;
std::atomic<bool> g_hold_start{false};
std::unique_ptr<platform::Event> g_released;
svc::ServiceStatus g_current;

constexpr platform::DWORD kAccepted = svc::kAcceptStop | svc::kAcceptShutdown | svc::kAcceptParamChange |
                                      svc::kAcceptPowerEvent;

void record(const std::string& line) {
  std::lock_guard lock(g_record_mutex);
  std::ofstream(g_record_path, std::ios::app) << line << '\n';
}

void report(platform::DWORD state, platform::DWORD accepted, platform::DWORD check_point, platform::DWORD wait_hint) {
  g_current = svc::ServiceStatus{svc::kServiceWin32OwnProcess, state, accepted, 0, 0, check_point, wait_hint};
  svc::set_service_status(g_status, g_current);
}

platform::DWORD handler(platform::DWORD control, platform::DWORD event_type, void*, void*) {
  const bool on_dispatcher = std::this_thread::get_id() == g_dispatcher_thread;
  record("control " + std::to_string(control) + " " + std::to_string(event_type) + (on_dispatcher ? " main" : ""));
  if (control == svc::kControlStop || control == svc::kControlShutdown) g_stop->set();
  if (control == svc::kControlInterrogate) {
    svc::set_service_status(g_status, g_current);
    if (g_hold_start.exchange(false)) g_released->set();
  }
  return 0;
}

void service_main(platform::DWORD argc, char** argv) {
  const std::string name = argv[0];
  std::vector<std::string> args(argv + 1, argv + argc);
  g_record_path = (platform::app::machine_dir("logs") / (name + ".probe")).string();
  std::string line = "args";
  for (const auto& arg : args) line += " " + arg;
  record(line);
  auto has = [&](const char* word) { return std::find(args.begin(), args.end(), word) != args.end(); };

  g_status = svc::register_handler(name, handler, nullptr);
  report(svc::kServiceStartPending, 0, 1, 5000);
  unsigned char filter[32] = {32, 0, 0, 0, static_cast<unsigned char>(svc::kDbtDevtypDeviceInterface)};
  svc::register_device_notification(g_status, filter,
                                    svc::kDeviceNotifyServiceHandle | svc::kDeviceNotifyAllInterfaceClasses);
  if (has("hold-start")) {
    g_hold_start = true;
    g_released->wait(platform::kInfinite);
  }
  report(svc::kServiceRunning, kAccepted, 0, 0);
  if (has("crash")) std::_Exit(3);
  g_stop->wait(platform::kInfinite);
  report(svc::kServiceStopPending, kAccepted, 1, 5000);
  record("stopped");
  report(svc::kServiceStopped, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::app::init(argc, argv, platform::app::Bitness::k64);
  g_dispatcher_thread = std::this_thread::get_id();
  g_stop = platform::Event::create(true, false);
  g_released = platform::Event::create(true, false);
  return svc::start_dispatcher({{"Probe", service_main}}) ? 0 : 1;
}

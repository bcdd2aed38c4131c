#pragma once
// The service manager's state: each service's last reported status, its process and the
// connection of its dispatcher; starting, controlling, deleting, and noticing processes that end.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "services/wire.h"

namespace platform::services {

// The manager's side of a service's dispatcher connection: controls go out one at a time and
// wait for the dispatcher's answer.
class DispatcherLink {
 public:
  explicit DispatcherLink(std::shared_ptr<wire::Socket> socket) : socket_(std::move(socket)) {}
  // The handler's result, kErrorServiceRequestTimeout when it does not answer in time,
  // kErrorServiceCannotAcceptCtrl when the connection has gone.
  DWORD relay(DWORD code, DWORD event_type);
  void deliver_reply(std::uint32_t sequence, DWORD result);
  void close();

 private:
  std::shared_ptr<wire::Socket> socket_;
  std::mutex control_mutex_;  // one control at a time, as the dispatcher serves them
  std::mutex mutex_;
  std::condition_variable replied_;
  std::uint32_t sequence_ = 0;
  std::optional<DWORD> reply_;
  bool closed_ = false;
};

struct ServiceRuntime {
  // Why the manager is ending the service's process, which decides the status it ends with.
  enum class Ending { kNone, kStartTimeout, kStopWhileStarting };

  std::string name;
  // The stored configuration as the manager last read or wrote it, so a control need not read the
  // database; every change the manager makes to the service's entry drops it.
  std::optional<ServiceConfig> config;
  ServiceStatus status{kServiceWin32OwnProcess, kServiceStopped};
  std::shared_ptr<process::Process> process;
  std::uint64_t process_start_time = 0;  // as records::start_time gives it
  // A start that brings no status from the service by this appliance deadline is ended.
  std::uint64_t start_deadline = UINT64_MAX;
  Ending ending = Ending::kNone;
  std::string token;
  std::vector<std::string> args;
  std::shared_ptr<DispatcherLink> link;
  bool handler_registered = false;
  // Controls wait for the service's first own report: before it the service has no status to
  // re-report, and an interrogate would make it report an empty one.
  bool reported = false;
  int device_notifications = 0;
};

class Manager {
 public:
  Manager();
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Client operations. `name` is spelled in any case; `canonical` receives the stored spelling.
  DWORD create(const ServiceConfig& config, std::string& canonical);
  // A service marked for deletion can still be opened to stop or query it, for nothing else
  // (kErrorServiceMarkedForDelete).
  DWORD open(const std::string& name, DWORD access, std::string& canonical);
  DWORD remove(const std::string& name);
  DWORD set_description(const std::string& name, const std::string& description);
  DWORD start(const std::string& name, const std::vector<std::string>& args);
  DWORD control(const std::string& name, DWORD code, DWORD event_type, ServiceStatus& status);
  // `process_id` receives the service process's id, 0 when none runs.
  DWORD query_status(const std::string& name, ServiceStatus& status, DWORD& process_id);
  DWORD query_config(const std::string& name, ServiceConfig& config);
  DWORD list(std::vector<std::pair<ServiceConfig, ServiceStatus>>& out);

  // The dispatcher of a service process connects: accepted only from the process started for
  // that service with its token. `argv` receives the service name and the start arguments.
  DWORD attach(const std::string& name, const std::string& token, pid_t peer, std::shared_ptr<DispatcherLink> link,
               std::shared_ptr<ServiceRuntime>& runtime, std::vector<std::string>& argv);
  // A message from an attached dispatcher; false when it is malformed.
  bool dispatcher_message(const std::shared_ptr<ServiceRuntime>& runtime, const DispatcherLink* link,
                          wire::Reader& message);
  void detach(const std::shared_ptr<ServiceRuntime>& runtime, const DispatcherLink* link);

  // Removes services left marked for deletion and starts the automatic ones; failures go to `report`.
  void start_automatic(std::vector<std::string>& report);
  // Stops every running service that accepts it, waits for them (bounded), kills what remains.
  void shut_down();

 private:
  struct Watched {
    std::shared_ptr<ServiceRuntime> runtime;
    std::shared_ptr<process::Process> process;
  };

  std::shared_ptr<ServiceRuntime> runtime_locked(const std::string& canonical);
  // The service's runtime, its configuration from the copy it holds or else from the database (a
  // service created by another manager or by hand); null with the database's error.
  std::shared_ptr<ServiceRuntime> configured_locked(const std::string& name, DWORD& rc);
  // After the manager changes a service's entry in the database.
  void drop_config_locked(const std::string& name);
  void supervise();
  // Ends the processes of starts whose deadline has passed; the appliance time to wait until the
  // next deadline (kInfinite for none).
  DWORD end_overdue_starts();
  void process_ended(const Watched& watched);
  // Writes the processes of the running services under run/ for the next manager.
  void save_records_locked();
  void stopped_locked(const std::shared_ptr<ServiceRuntime>& runtime);
  void wake_supervisor();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<ServiceRuntime>> services_;  // by folded name
  std::vector<Watched> watched_;
  bool shutting_down_ = false;
  bool supervisor_exit_ = false;
  std::unique_ptr<Event> wake_;
  std::thread supervisor_;
};

}  // namespace platform::services

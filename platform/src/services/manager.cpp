/*
 * Runs services for the manager: it starts service processes from the database, keeps each
 * service's runtime state keyed by folded name, relays controls to a connected dispatcher and
 * reaps ended processes. A start gives the process a one-time token, which its dispatcher presents
 * in attach; dispatcher_message then updates that runtime through the link, and detach drops it. A
 * supervisor thread waits on the wake event and every watched process, ends starts that passed
 * their deadline, and when a process ends it resets the runtime, logs events and saves the running
 * records. mutex_ guards services_, watched_ and every runtime, and changed_ is notified whenever
 * a status, link or watched process changes.
 */
#include "services/manager.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/time.h"
#include "services/database.h"
#include "services/records.h"

namespace platform::services {
namespace {

constexpr DWORD kControlTimeoutMs = 30000;  // a dispatcher that does not answer a control
constexpr DWORD kStopWaitMs = 30000;        // for services to end at shutdown, or an old process before a start
constexpr DWORD kLastReportsWaitMs = 5000;  // for an ended process's connection to deliver what it sent
constexpr DWORD kStartTimeoutMs = 30000;     // for a started service's first status
// Used in start as a floor of kStartTimeoutFloorRealMs * time::scale() appliance ms, so the
// real-time wait stays at least this long.
constexpr double kStartTimeoutFloorRealMs = 5000;  // the same wait in real time, however fast appliance time runs
constexpr std::wstring_view kManagerSource = L"Service Control Manager";
// Event ids that process_ended reports under kManagerSource: 7009 then 7000 for a start that timed
// out, 7034 for a process that ended without reporting stopped.
constexpr DWORD kEventServiceFailedToStart = 7000;
constexpr DWORD kEventConnectTimeout = 7009;
constexpr DWORD kEventServiceTerminated = 7034;

// Waits on `cv` until `done` holds or the appliance deadline passes; the result of `done`.
template <class Predicate>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint64_t deadline,
                Predicate done) {
  // Loops so that spurious wakeups and notifications about other changes re-test the predicate.
  while (!done()) {
    if (deadline == time::kNoDeadline) {
      cv.wait(lock);
      continue;
    }
    // Waits in real-time slices that are recomputed on each pass, because the deadline is on the
    // appliance clock, which may run at another rate.
    auto slice = time::clock().real_slice_until(deadline);
    // Once the deadline has passed, the predicate is checked one last time, so a change that came
    // in right at the end still counts.
    if (slice <= std::chrono::nanoseconds::zero()) return done();
    cv.wait_for(lock, slice);
  }
  return true;
}

// Returns 16 random bytes as 32 lowercase hex characters; getrandom is called again after short
// reads or failures until every byte is filled.
std::string new_token() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High nibble first: a byte 0x3c adds '3' then 'c'.
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

bool is_pending(DWORD state) {
  return state == kServiceStartPending || state == kServiceStopPending || state == kServiceContinuePending ||
         state == kServicePausePending;
}

// The accepted-controls bit a control needs; 0 for those that always reach the service.
DWORD required_accept(DWORD code) {
  switch (code) {
    case kControlStop: return kAcceptStop;
    case kControlPause:
    case kControlContinue: return kAcceptPauseContinue;
    case kControlShutdown: return kAcceptShutdown;
    case kControlParamChange: return kAcceptParamChange;
    case kControlHardwareProfileChange: return kAcceptHardwareProfileChange;
    case kControlPowerEvent: return kAcceptPowerEvent;
    case kControlPreshutdown: return kAcceptPreshutdown;
    // Interrogate, device events and other codes need no bit, so only the state checks in control
    // apply to them.
    default: return 0;
  }
}

// The other status fields keep ServiceStatus's defaults.
ServiceStatus stopped_status(DWORD service_type, DWORD exit_code) {
  ServiceStatus s;
  s.service_type = service_type;
  s.current_state = kServiceStopped;
  s.win32_exit_code = exit_code;
  return s;
}

}  // namespace

DWORD DispatcherLink::relay(DWORD code, DWORD event_type) {
  // control_mutex_ lets one control at a time through each link, so only one sequence number is
  // ever outstanding.
  std::lock_guard serial(control_mutex_);
  std::uint32_t sequence;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return kErrorServiceCannotAcceptCtrl;
    // Each control gets a new sequence number and a cleared reply, so a late answer to an earlier
    // control that timed out is dropped by deliver_reply.
    sequence = ++sequence_;
    reply_.reset();
  }
  // Sent without mutex_, so deliver_reply and close are not blocked while the send runs.
  if (!socket_->send(wire::Writer(wire::Op::kControl).u32(sequence).u32(code).u32(event_type)))
    return kErrorServiceCannotAcceptCtrl;
  std::unique_lock lock(mutex_);
  // close wakes this wait as well; a closed link with no reply ends as cannot-accept, not as a
  // timeout.
  if (!wait_until(replied_, lock, time::deadline_after(kControlTimeoutMs), [&] { return reply_ || closed_; }))
    return kErrorServiceRequestTimeout;
  return reply_ ? *reply_ : kErrorServiceCannotAcceptCtrl;
}

void DispatcherLink::deliver_reply(std::uint32_t sequence, DWORD result) {
  std::lock_guard lock(mutex_);
  if (sequence != sequence_) return;  // the answer to a control that timed out
  reply_ = result;
  replied_.notify_all();
}

void DispatcherLink::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Wakes any relay waiting, which then returns kErrorServiceCannotAcceptCtrl.
  replied_.notify_all();
}

Manager::Manager() : wake_(Event::create(false, false)) {
  // The supervisor starts in the body, after wake_ exists, because supervise waits on it.
  supervisor_ = std::thread([this] { supervise(); });
}

Manager::~Manager() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that supervise sees it when it next takes its snapshot; the wake makes
    // that happen at once.
    supervisor_exit_ = true;
  }
  wake_supervisor();
  supervisor_.join();
}

void Manager::wake_supervisor() {
  if (wake_) wake_->set();
}

std::shared_ptr<ServiceRuntime> Manager::runtime_locked(const std::string& canonical) {
  // Creates the runtime on first use and keeps the caller's spelling as its name; the caller holds
  // mutex_.
  auto& slot = services_[database::fold(canonical)];
  if (!slot) {
    slot = std::make_shared<ServiceRuntime>();
    slot->name = canonical;
  }
  return slot;
}

std::shared_ptr<ServiceRuntime> Manager::configured_locked(const std::string& name, DWORD& rc) {
  rc = kErrorSuccess;
  // A cached configuration is reused; otherwise it is read from the database and cached, and on
  // failure rc carries the database error and null is returned.
  if (auto it = services_.find(database::fold(name)); it != services_.end() && it->second->config) return it->second;
  ServiceConfig config;
  if (rc = database::read(name, config); rc != kErrorSuccess) return nullptr;
  auto runtime = runtime_locked(config.name);
  runtime->config = std::move(config);
  return runtime;
}

void Manager::drop_config_locked(const std::string& name) {
  // The runtime and its status stay, but the next configured_locked reads the database again.
  if (auto it = services_.find(database::fold(name)); it != services_.end()) it->second->config.reset();
}

DWORD Manager::create(const ServiceConfig& config, std::string& canonical) {
  if (DWORD rc = database::validate_name(config.name); rc != kErrorSuccess) return rc;
  // start_type must lie in the range from kServiceAutoStart to kServiceDisabled.
  if (config.image_path.empty() || config.start_type < kServiceAutoStart || config.start_type > kServiceDisabled)
    return kErrorInvalidParameter;
  std::lock_guard lock(mutex_);
  ServiceConfig existing;
  if (database::read(config.name, existing) == kErrorSuccess)
    return existing.marked_for_delete ? kErrorServiceMarkedForDelete : kErrorServiceExists;
  DWORD rc = database::create(config);
  // Any cached configuration under this name is dropped whatever the result, so control reads the
  // new entry.
  drop_config_locked(config.name);
  if (rc == kErrorSuccess) canonical = config.name;
  return rc;
}

DWORD Manager::open(const std::string& name, DWORD access, std::string& canonical) {
  // A service marked for deletion can still be opened for stop, status, configuration queries and
  // interrogate; a request with any other access bit is refused.
  constexpr DWORD kWhileMarked = kServiceStop | kServiceQueryStatus | kServiceQueryConfig | kServiceInterrogate;
  if (DWORD rc = database::validate_name(name); rc != kErrorSuccess) return rc;
  std::lock_guard lock(mutex_);
  ServiceConfig config;
  if (DWORD rc = database::read(name, config); rc != kErrorSuccess) return rc;
  if (config.marked_for_delete && (access & ~kWhileMarked)) return kErrorServiceMarkedForDelete;
  canonical = config.name;
  return kErrorSuccess;
}

DWORD Manager::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  ServiceConfig config;
  if (DWORD rc = database::read(name, config); rc != kErrorSuccess) return rc;
  if (config.marked_for_delete) return kErrorServiceMarkedForDelete;
  auto it = services_.find(database::fold(config.name));
  if (it != services_.end()) {
    const auto& runtime = *it->second;
    // A service with a live process or a state other than stopped is only marked; stopped_locked
    // deletes it once it stops.
    if (runtime.process || runtime.status.current_state != kServiceStopped) {
      it->second->config.reset();
      return database::mark_for_delete(config.name);
    }
    // A stopped service loses its runtime and its key now; one never run has no runtime and goes
    // straight to database::remove.
    services_.erase(it);
  }
  return database::remove(config.name);
}

DWORD Manager::set_description(const std::string& name, const std::string& description) {
  std::lock_guard lock(mutex_);
  ServiceConfig config;
  if (DWORD rc = database::read(name, config); rc != kErrorSuccess) return rc;
  drop_config_locked(config.name);
  return database::set_description(config.name, description);
}

DWORD Manager::start(const std::string& name, const std::vector<std::string>& args) {
  std::unique_lock lock(mutex_);
  if (shutting_down_) return kErrorServiceManagerUnavailable;
  ServiceConfig config;
  if (DWORD rc = database::read(name, config); rc != kErrorSuccess) return rc;
  if (config.marked_for_delete) return kErrorServiceMarkedForDelete;
  if (config.start_type == kServiceDisabled) return kErrorServiceDisabled;
  auto runtime = runtime_locked(config.name);
  runtime->config = config;
  if (runtime->status.current_state != kServiceStopped) return kErrorServiceAlreadyRunning;
  // The service reported stopped, but process_ended has not reaped it yet; waits up to kStopWaitMs
  // for that, or for another start.
  if (runtime->process) {
    // It has reported stopped and is on its way out.
    wait_until(changed_, lock, time::deadline_after(kStopWaitMs),
               [&] { return !runtime->process || runtime->status.current_state != kServiceStopped; });
    // The lock was released while waiting, so everything is checked again: a start from elsewhere,
    // a shutdown that began, or a runtime removed or replaced in services_.
    if (runtime->process || runtime->status.current_state != kServiceStopped) return kErrorServiceAlreadyRunning;
    if (shutting_down_) return kErrorServiceManagerUnavailable;
    auto current = services_.find(database::fold(config.name));
    if (current == services_.end() || current->second != runtime) return kErrorServiceDoesNotExist;
  }

  // The token reaches the process only through its environment and must come back through attach.
  std::string token = new_token();
  process::StartOptions options;
  options.creation_flags = process::kCreateNewConsole | process::kCreateNoWindow;
  options.output = app::machine_dir("logs") / (config.name + ".log");
  options.environment = {{"APPLIANCE_ROOT", app::machine_root().string()},
                         {"APPLIANCE_SERVICE_NAME", config.name},
                         {"APPLIANCE_SERVICE_TOKEN", token}};
  std::unique_ptr<process::Process> started;
  // On failure nothing else changes, so the service stays stopped.
  if (DWORD rc = process::Process::start(config.image_path, options, started); rc != kErrorSuccess) return rc;

  // The process start time is stored next to the pid in the saved records, or 0 when it is
  // unknown.
  runtime->process_start_time = records::start_time(started->pid()).value_or(0);
  runtime->process = std::move(started);
  // A fast time scale must not make a slow start (a loaded host, a sanitizer build) look hung.
  const double floor_ms = std::min<double>(kStartTimeoutFloorRealMs * time::scale(), kInfinite - 1);
  runtime->start_deadline = time::deadline_after(static_cast<DWORD>(std::max<double>(kStartTimeoutMs, floor_ms)));
  // Clears everything the previous run left behind, so no link, handler registration or device
  // count carries over.
  runtime->ending = ServiceRuntime::Ending::kNone;
  runtime->token = std::move(token);
  runtime->args = args;
  runtime->link.reset();
  runtime->handler_registered = false;
  runtime->reported = false;
  runtime->device_notifications = 0;
  runtime->status = ServiceStatus{config.service_type, kServiceStartPending, 0, 0, 0, 0, 0};
  // watched_ keeps this runtime together with this process, so the supervisor can still tell a
  // later start apart from this one.
  watched_.push_back({runtime, runtime->process});
  save_records_locked();
  // Wakes the supervisor so that it adds the new process to its wait.
  wake_supervisor();
  return kErrorSuccess;
}

DWORD Manager::control(const std::string& name, DWORD code, DWORD event_type, ServiceStatus& status) {
  std::shared_ptr<ServiceRuntime> runtime;
  std::shared_ptr<DispatcherLink> link;
  {
    std::lock_guard lock(mutex_);
    DWORD rc;
    runtime = configured_locked(name, rc);
    if (!runtime) return rc;
    // The status is copied before the argument checks, so callers get it with every error except a
    // missing service.
    status = runtime->status;
    if (code == 0 || code > 255) return kErrorInvalidParameter;
    const DWORD state = runtime->status.current_state;
    if (state == kServiceStopped) return kErrorServiceNotActive;
    if (code == kControlStop && state == kServiceStartPending && runtime->process) {
      // A service still starting takes no controls, so a stop ends its process.
      runtime->ending = ServiceRuntime::Ending::kStopWhileStarting;
      runtime->start_deadline = time::kNoDeadline;
      runtime->status.current_state = kServiceStopPending;
      runtime->status.controls_accepted = 0;
      runtime->process->terminate();
      status = runtime->status;
      changed_.notify_all();
      return kErrorSuccess;
    }
    // A service in a pending state takes only interrogate.
    if (code != kControlInterrogate && is_pending(state)) return kErrorServiceCannotAcceptCtrl;
    const DWORD needed = required_accept(code);
    if (needed && !(runtime->status.controls_accepted & needed)) return kErrorInvalidServiceControl;
    // Device events go only to a service that has at least one device notification registered.
    if (code == kControlDeviceEvent && runtime->device_notifications == 0) return kErrorInvalidServiceControl;
    // A control needs a connected dispatcher that has registered its handler and sent at least one
    // status.
    if (!runtime->link || !runtime->handler_registered || !runtime->reported) return kErrorServiceCannotAcceptCtrl;
    link = runtime->link;
  }
  // Relayed without mutex_: the reply comes back through dispatcher_message, which takes mutex_,
  // so holding it here would block that reply until the timeout ran out.
  DWORD rc = link->relay(code, event_type);
  std::lock_guard lock(mutex_);
  // Status is read again, because the service may have reported during the control.
  status = runtime->status;
  return rc;
}

DWORD Manager::query_status(const std::string& name, ServiceStatus& status, DWORD& process_id) {
  std::lock_guard lock(mutex_);
  ServiceConfig config;
  if (DWORD rc = database::read(name, config); rc != kErrorSuccess) return rc;
  auto it = services_.find(database::fold(config.name));
  const bool known = it != services_.end();
  // A service with no runtime has never run here, so it is reported as stopped with its configured
  // type.
  status = known ? it->second->status : stopped_status(config.service_type, 0);
  // A service that reported STOPPED has no process to speak of, even while its exit is still being reaped.
  const bool running = known && it->second->process && status.current_state != kServiceStopped;
  process_id = running ? static_cast<DWORD>(it->second->process->pid()) : 0;
  return kErrorSuccess;
}

DWORD Manager::query_config(const std::string& name, ServiceConfig& config) {
  std::lock_guard lock(mutex_);
  return database::read(name, config);
}

DWORD Manager::list(std::vector<std::pair<ServiceConfig, ServiceStatus>>& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  std::vector<std::string> names;
  // A store that cannot be read is not an empty list.
  if (DWORD rc = database::names(names); rc != kErrorSuccess) return rc;
  for (const auto& name : names) {
    ServiceConfig config;
    // A service deleted between listing and reading is skipped; any other error discards the
    // partial list.
    if (DWORD rc = database::read(name, config); rc == kErrorServiceDoesNotExist) {
      continue;
    } else if (rc != kErrorSuccess) {
      out.clear();
      return rc;
    }
    auto it = services_.find(database::fold(config.name));
    ServiceStatus status = it != services_.end() ? it->second->status : stopped_status(config.service_type, 0);
    out.emplace_back(std::move(config), status);
  }
  return kErrorSuccess;
}

DWORD Manager::attach(const std::string& name, const std::string& token, pid_t peer,
                      std::shared_ptr<DispatcherLink> link, std::shared_ptr<ServiceRuntime>& runtime,
                      std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(database::fold(name));
  if (it == services_.end()) return kErrorFailedServiceControllerConnect;
  auto& candidate = it->second;
  // The peer must be the started process by pid, present this start's token and not be linked
  // already.
  if (!candidate->process || candidate->process->pid() != peer || candidate->token.empty() ||
      token != candidate->token || candidate->link)
    return kErrorFailedServiceControllerConnect;
  candidate->token.clear();  // one connection per start
  candidate->link = std::move(link);
  argv.clear();
  // argv[0] is the stored name, then the start arguments; the dispatcher's connect refuses an
  // empty list.
  argv.push_back(candidate->name);
  argv.insert(argv.end(), candidate->args.begin(), candidate->args.end());
  runtime = candidate;
  return kErrorSuccess;
}

bool Manager::dispatcher_message(const std::shared_ptr<ServiceRuntime>& runtime, const DispatcherLink* link,
                                 wire::Reader& message) {
  const auto op = static_cast<wire::Op>(message.u32());
  std::lock_guard lock(mutex_);
  const bool current = runtime->link.get() == link;
  switch (op) {
    case wire::Op::kRegisterHandler:
      if (!message.complete()) return false;
      if (current) runtime->handler_registered = true;
      return true;
    case wire::Op::kReportStatus: {
      ServiceStatus status = message.status();
      // States outside stopped to paused are refused as malformed.
      if (!message.complete() || status.current_state < kServiceStopped || status.current_state > kServicePaused)
        return false;
      if (!current) return true;
      if (runtime->ending != ServiceRuntime::Ending::kNone) return true;  // being ended; its process goes
      runtime->status = status;
      runtime->reported = true;
      // The first report clears the start deadline, so end_overdue_starts no longer ends the
      // process.
      runtime->start_deadline = time::kNoDeadline;
      // A stop report lets a service marked for deletion go at once.
      if (status.current_state == kServiceStopped) stopped_locked(runtime);
      changed_.notify_all();
      return true;
    }
    case wire::Op::kRegisterDeviceNotification:
      if (!message.complete()) return false;
      if (current) ++runtime->device_notifications;
      return true;
    case wire::Op::kUnregisterDeviceNotification:
      if (!message.complete()) return false;
      if (current && runtime->device_notifications > 0) --runtime->device_notifications;
      return true;
    case wire::Op::kControlReply: {
      std::uint32_t sequence = message.u32();
      DWORD result = message.u32();
      if (!message.complete()) return false;
      if (current) runtime->link->deliver_reply(sequence, result);
      return true;
    }
    default:
      return false;
  }
}

void Manager::detach(const std::shared_ptr<ServiceRuntime>& runtime, const DispatcherLink* link) {
  std::lock_guard lock(mutex_);
  // Only the current link is dropped; a link already replaced leaves the runtime untouched.
  if (runtime->link.get() != link) return;
  // Closing wakes any relay waiting on it, and the notification wakes process_ended waiting for
  // the link to go.
  runtime->link->close();
  runtime->link.reset();
  runtime->handler_registered = false;
  runtime->reported = false;
  runtime->device_notifications = 0;
  changed_.notify_all();
}

// A stopped service that was marked for deletion goes now.
void Manager::stopped_locked(const std::shared_ptr<ServiceRuntime>& runtime) {
  const std::string key = database::fold(runtime->name);
  auto it = services_.find(key);
  // Nothing is done when the runtime was removed or replaced under that name.
  if (it == services_.end() || it->second != runtime) return;
  ServiceConfig config;
  if (database::read(runtime->name, config) != kErrorSuccess || !config.marked_for_delete) return;
  database::remove(runtime->name);
  services_.erase(it);
}

void Manager::supervise() {
  for (;;) {
    std::vector<Watched> snapshot;
    {
      std::lock_guard lock(mutex_);
      if (supervisor_exit_) return;
      // Taken under the lock so that the wait itself runs unlocked; the wake event sits at index 0
      // and snapshot[i] at index i + 1.
      snapshot = watched_;
    }
    // The wait lasts until the earliest start deadline still pending, so the next overdue start is
    // caught on time.
    const DWORD timeout = end_overdue_starts();
    std::vector<Waitable*> objects{wake_.get()};
    for (const auto& watched : snapshot) objects.push_back(watched.process.get());
    DWORD r = wait_any(objects, timeout);
    if (r == kWaitFailed) {
      // A short pause, so repeated wait failures do not spin.
      time::sleep_ms(10);
      continue;
    }
    // For example, kWaitObject0 + 2 means snapshot[1] has ended; a wake at index 0 just goes round
    // again for a new snapshot.
    if (r > kWaitObject0 && r - kWaitObject0 < objects.size()) process_ended(snapshot[r - kWaitObject0 - 1]);
  }
}

DWORD Manager::end_overdue_starts() {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = time::clock().monotonic_ms();
  std::uint64_t next = time::kNoDeadline;
  for (const auto& watched : watched_) {
    auto& runtime = *watched.runtime;
    // Skips entries whose runtime has moved on to another process and starts that already
    // reported.
    if (runtime.process != watched.process || runtime.start_deadline == time::kNoDeadline) continue;
    if (runtime.start_deadline > now) {
      next = std::min(next, runtime.start_deadline);
      continue;
    }
    // The deadline is cleared so the process is terminated only once; the ending tells
    // process_ended to log a timeout.
    runtime.start_deadline = time::kNoDeadline;
    runtime.ending = ServiceRuntime::Ending::kStartTimeout;
    watched.process->terminate();
  }
  if (next == time::kNoDeadline) return kInfinite;
  // Capped below kInfinite, so a finite deadline never becomes an endless wait; a next of 1500 at
  // now 1000 gives 500.
  return static_cast<DWORD>(std::min<std::uint64_t>(next - now, kInfinite - 1));
}

void Manager::process_ended(const Watched& watched) {
  watched.process->wait(0);  // reaps it
  std::vector<std::pair<DWORD, std::wstring>> events;
  {
    std::unique_lock lock(mutex_);
    // Its last reports (STOPPED among them) may not have been read yet; the connection ends once
    // they are. A connection held open by another process is not waited for long.
    wait_until(changed_, lock, time::deadline_after(kLastReportsWaitMs),
               [&] { return !watched.runtime->link || watched.runtime->process != watched.process; });
    // Removed whatever happened, so supervise and shut_down stop waiting on this process.
    std::erase_if(watched_, [&](const Watched& w) { return w.process == watched.process; });
    auto& runtime = *watched.runtime;
    // A runtime that has since been started again keeps its new process and state.
    if (runtime.process == watched.process) {
      runtime.process.reset();
      if (runtime.link) runtime.link->close();
      runtime.link.reset();
      runtime.handler_registered = false;
      runtime.reported = false;
      runtime.device_notifications = 0;
      runtime.start_deadline = time::kNoDeadline;
      // The ending is read and reset together, so a later run starts with none.
      const auto ending = std::exchange(runtime.ending, ServiceRuntime::Ending::kNone);
      const auto display = [&] {
        ServiceConfig config;
        return codepage::utf8_to_wide(database::read(runtime.name, config) == kErrorSuccess ? config.display_name
                                                                                            : runtime.name);
      };
      if (ending == ServiceRuntime::Ending::kStartTimeout) {
        // As the control managers administrators know: the wait that ran out, then the failed start.
        runtime.status = stopped_status(runtime.status.service_type, kErrorServiceRequestTimeout);
        auto reason = format_message(kErrorServiceRequestTimeout).value_or("");
        // Only the first line of the system message is kept.
        reason = reason.substr(0, reason.find('\r'));
        events.emplace_back(kEventConnectTimeout, L"A timeout was reached (" + std::to_wstring(kStartTimeoutMs) +
                                                      L" milliseconds) while waiting for the " + display() +
                                                      L" service to connect.");
        events.emplace_back(kEventServiceFailedToStart, L"The " + display() +
                                                            L" service failed to start due to the following error: " +
                                                            codepage::utf8_to_wide(reason));
      } else if (ending == ServiceRuntime::Ending::kStopWhileStarting) {
        runtime.status = stopped_status(runtime.status.service_type, kErrorSuccess);
      } else if (runtime.status.current_state != kServiceStopped) {
        runtime.status = stopped_status(runtime.status.service_type, kErrorProcessAborted);
        events.emplace_back(kEventServiceTerminated, L"The " + display() + L" service terminated unexpectedly.");
      }
      // Only now, with the process gone, can a service marked for deletion be removed.
      stopped_locked(watched.runtime);
      save_records_locked();
    }
    changed_.notify_all();
  }
  // Events are written after mutex_ is released.
  if (!events.empty()) {
    if (auto source = eventlog::EventSource::open(kManagerSource)) {
      for (const auto& [id, text] : events) source->report(eventlog::kErrorType, 0, id, {text});
    }
  }
}

void Manager::save_records_locked() {
  std::vector<records::Record> running;
  for (const auto& [key, runtime] : services_) {
    // Includes a process that reported stopped but has not been reaped yet, since it still runs.
    if (runtime->process) running.push_back({runtime->process->pid(), runtime->process_start_time, runtime->name});
  }
  records::save(running);
}

void Manager::start_automatic(std::vector<std::string>& report) {
  std::vector<std::string> names;
  // A database error is reported; the loop then only covers whatever names came back.
  if (DWORD rc = database::names(names); rc != kErrorSuccess) {
    auto text = format_message(rc);
    report.push_back("the service database: " + (text ? text->substr(0, text->find('\r')) : "error " + std::to_string(rc)));
  }
  for (const auto& name : names) {
    ServiceConfig config;
    {
      std::lock_guard lock(mutex_);
      if (database::read(name, config) != kErrorSuccess) continue;
      // Services marked for deletion by an earlier run are removed here, not started.
      if (config.marked_for_delete) {
        drop_config_locked(config.name);
        database::remove(config.name);
        continue;
      }
    }
    if (config.start_type != kServiceAutoStart) continue;
    // Called outside the lock, since start takes mutex_ itself.
    if (DWORD rc = start(config.name, {}); rc != kErrorSuccess) {
      auto text = format_message(rc);
      report.push_back(config.name + ": " + (text ? text->substr(0, text->find('\r')) : "error " + std::to_string(rc)));
    }
  }
}

void Manager::shut_down() {
  std::vector<std::string> connected;
  {
    std::lock_guard lock(mutex_);
    // From now on start refuses, so no new process joins watched_ while shutdown waits.
    shutting_down_ = true;
    for (const auto& [key, runtime] : services_)
      if (runtime->link || runtime->process) connected.push_back(runtime->name);
  }
  // The usual control rules decide which of them take the stop; one still starting is ended.
  for (const auto& name : connected) {
    ServiceStatus ignored;
    // Errors are ignored; a service that refuses the stop is terminated after the first wait.
    control(name, kControlStop, 0, ignored);
  }
  std::unique_lock lock(mutex_);
  wait_until(changed_, lock, time::deadline_after(kStopWaitMs), [&] { return watched_.empty(); });
  // Processes still running after the first wait are terminated, and the second wait lets
  // process_ended reap them.
  for (const auto& watched : watched_) watched.process->terminate();
  wait_until(changed_, lock, time::deadline_after(kStopWaitMs), [&] { return watched_.empty(); });
}

}  // namespace platform::services

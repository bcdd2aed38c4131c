// The dispatcher API inside a service program: one connection to the manager that started the
// process, controls served on the dispatcher's thread, statuses sent in the order they are set.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/errors.h"
#include "platform/services.h"
#include "platform/time.h"
#include "services/wire.h"

namespace platform::services {
namespace {

constexpr StatusHandle kServiceStatusHandle = 1;  // one service per process
constexpr DWORD kMainReturnWaitMs = 10000;        // for the service's main once it reported stopped
constexpr DWORD kDeviceFilterHeaderSize = 12;     // size, device type, reserved

class DaemonDispatcher final : public DispatcherBackend {
 public:
  bool start_dispatcher(const std::vector<DispatchEntry>& table) override;
  StatusHandle register_handler(std::string_view service_name, HandlerFunction handler, void* context) override;
  DeviceNotifyHandle register_device_notification(StatusHandle handle, const void* filter, DWORD flags) override;
  bool unregister_device_notification(DeviceNotifyHandle handle) override;
  bool set_service_status(StatusHandle handle, const ServiceStatus& status) override;

 private:
  // Connects and introduces this process; the service name and start arguments come back.
  static DWORD connect(std::shared_ptr<wire::Socket>& socket, std::vector<std::string>& argv);
  void serve_control(wire::Reader& message);
  void serve(wire::Socket& socket, Thread& main, Event& wake);

  std::mutex mutex_;  // guards the members below
  std::shared_ptr<wire::Socket> socket_;
  std::shared_ptr<Event> wake_;  // set when the service reports stopped
  HandlerFunction handler_;
  void* context_ = nullptr;
  bool stopped_ = false;
  std::set<DeviceNotifyHandle> notifications_;
  DeviceNotifyHandle next_notification_ = 1;
};

DWORD DaemonDispatcher::connect(std::shared_ptr<wire::Socket>& socket, std::vector<std::string>& argv) {
  const char* name = std::getenv("APPLIANCE_SERVICE_NAME");
  const char* token = std::getenv("APPLIANCE_SERVICE_TOKEN");
  if (!name || !token) return kErrorFailedServiceControllerConnect;
  OwnedFd fd;
  if (wire::connect_manager(fd) != kErrorSuccess) return kErrorFailedServiceControllerConnect;
  std::vector<unsigned char> bytes;
  if (!wire::send_message(fd.get(), wire::Writer(wire::Op::kHelloDispatcher).str(name).str(token)) ||
      wire::receive_message(fd.get(), bytes) != wire::Received::kMessage)
    return kErrorFailedServiceControllerConnect;
  wire::Reader reply(std::move(bytes));
  DWORD rc = reply.u32();
  argv = reply.strings();
  if (!reply.complete() || rc != kErrorSuccess || argv.empty()) return kErrorFailedServiceControllerConnect;
  socket = std::make_shared<wire::Socket>(std::move(fd));
  return kErrorSuccess;
}

bool DaemonDispatcher::start_dispatcher(const std::vector<DispatchEntry>& table) {
  if (table.empty() || !table.front().main) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (socket_) {
      set_last_error(kErrorServiceAlreadyRunning);
      return false;
    }
  }
  std::shared_ptr<wire::Socket> socket;
  std::vector<std::string> argv;
  if (DWORD rc = connect(socket, argv); rc != kErrorSuccess) {
    set_last_error(rc);
    return false;
  }
  std::shared_ptr<Event> wake = Event::create(false, false);
  if (!wake) return false;
  {
    std::lock_guard lock(mutex_);
    socket_ = socket;
    wake_ = wake;
    handler_ = nullptr;
    context_ = nullptr;
    stopped_ = false;
    notifications_.clear();
  }

  // The arguments live with the thread, which may outlive this call when main does not return.
  auto args = std::make_shared<std::vector<std::string>>(std::move(argv));
  auto main = std::make_shared<ServiceMainFunction>(table.front().main);
  auto thread = Thread::start([args, main] {
    std::vector<char*> pointers;
    for (auto& arg : *args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    (*main)(static_cast<DWORD>(args->size()), pointers.data());
    return DWORD{0};
  });
  if (thread) {
    serve(*socket, *thread, *wake);
    // The manager went away, or main did not return after the stop: returning would let the
    // program destroy the service object under threads that still use it, so the process ends here.
    if (!thread->finished()) std::_Exit(static_cast<int>(kErrorProcessAborted));
  }

  std::lock_guard lock(mutex_);
  socket_.reset();
  wake_.reset();
  handler_ = nullptr;
  notifications_.clear();
  return thread != nullptr;
}

// Serves controls until the service has reported stopped and its main has returned (or the
// manager has gone, or main has not returned in time after the stop).
void DaemonDispatcher::serve(wire::Socket& socket, Thread& main, Event& wake) {
  wire::ReadableFd readable(socket.fd());
  bool main_done = false;
  std::uint64_t deadline = time::kNoDeadline;
  for (;;) {
    std::vector<Waitable*> objects{&readable, &wake};
    if (!main_done) objects.push_back(&main.done());
    DWORD timeout = kInfinite;
    if (deadline != time::kNoDeadline) {
      const std::uint64_t now = time::clock().monotonic_ms();
      timeout = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
    }
    DWORD r = wait_any(objects, timeout);
    if (r == kWaitObject0) {
      std::vector<unsigned char> bytes;
      if (wire::receive_message(socket.fd(), bytes) != wire::Received::kMessage) return;
      wire::Reader message(std::move(bytes));
      serve_control(message);
    } else if (r == kWaitObject0 + 2) {
      main_done = true;
    } else if (r != kWaitObject0 + 1) {
      return;  // timed out waiting for main, or the wait failed
    }
    bool stopped;
    {
      std::lock_guard lock(mutex_);
      stopped = stopped_;
    }
    if (stopped && main_done) return;
    if (stopped && deadline == time::kNoDeadline) deadline = time::deadline_after(kMainReturnWaitMs);
  }
}

void DaemonDispatcher::serve_control(wire::Reader& message) {
  const auto op = static_cast<wire::Op>(message.u32());
  const std::uint32_t sequence = message.u32();
  const DWORD code = message.u32();
  const DWORD event_type = message.u32();
  if (op != wire::Op::kControl || !message.complete()) return;
  HandlerFunction handler;
  void* context;
  std::shared_ptr<wire::Socket> socket;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
    context = context_;
    socket = socket_;
  }
  // The handler runs on this thread without the lock: it reports statuses itself.
  const DWORD result = handler ? handler(code, event_type, nullptr, context) : kErrorServiceCannotAcceptCtrl;
  if (socket) socket->send(wire::Writer(wire::Op::kControlReply).u32(sequence).u32(result));
}

StatusHandle DaemonDispatcher::register_handler(std::string_view, HandlerFunction handler, void* context) {
  std::lock_guard lock(mutex_);
  if (!socket_ || !handler) {
    set_last_error(socket_ ? kErrorInvalidParameter : kErrorFailedServiceControllerConnect);
    return 0;
  }
  handler_ = std::move(handler);
  context_ = context;
  if (!socket_->send(wire::Writer(wire::Op::kRegisterHandler))) {
    set_last_error(kErrorFailedServiceControllerConnect);
    return 0;
  }
  return kServiceStatusHandle;
}

DeviceNotifyHandle DaemonDispatcher::register_device_notification(StatusHandle handle, const void* filter,
                                                                  DWORD flags) {
  if (!(flags & kDeviceNotifyServiceHandle) || !filter) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  DWORD header[2];
  std::memcpy(header, filter, sizeof header);
  if (header[0] < kDeviceFilterHeaderSize || header[1] != kDbtDevtypDeviceInterface) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  std::lock_guard lock(mutex_);
  if (handle != kServiceStatusHandle || !socket_) {
    set_last_error(kErrorInvalidHandle);
    return 0;
  }
  if (!socket_->send(wire::Writer(wire::Op::kRegisterDeviceNotification))) {
    set_last_error(kErrorInvalidHandle);
    return 0;
  }
  const DeviceNotifyHandle id = next_notification_++;
  notifications_.insert(id);
  return id;
}

bool DaemonDispatcher::unregister_device_notification(DeviceNotifyHandle handle) {
  std::lock_guard lock(mutex_);
  if (!notifications_.erase(handle)) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  if (socket_) socket_->send(wire::Writer(wire::Op::kUnregisterDeviceNotification));
  return true;
}

bool DaemonDispatcher::set_service_status(StatusHandle handle, const ServiceStatus& status) {
  if (status.current_state < kServiceStopped || status.current_state > kServicePaused) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  // Sent under the lock, so the manager sees statuses in the order they were set.
  std::lock_guard lock(mutex_);
  if (handle != kServiceStatusHandle || !socket_ || !socket_->send(wire::Writer(wire::Op::kReportStatus).status(status))) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  if (status.current_state == kServiceStopped) {
    stopped_ = true;
    wake_->set();
  }
  return true;
}

std::atomic<DispatcherBackend*> g_backend{nullptr};

DispatcherBackend& backend() {
  DispatcherBackend* replaced = g_backend.load();
  return replaced ? *replaced : daemon_dispatcher_backend();
}

}  // namespace

DispatcherBackend& daemon_dispatcher_backend() {
  static DaemonDispatcher daemon_dispatcher;
  return daemon_dispatcher;
}

bool start_dispatcher(const std::vector<DispatchEntry>& table) { return backend().start_dispatcher(table); }

StatusHandle register_handler(std::string_view service_name, HandlerFunction handler, void* context) {
  return backend().register_handler(service_name, std::move(handler), context);
}

DeviceNotifyHandle register_device_notification(StatusHandle handle, const void* filter, DWORD flags) {
  return backend().register_device_notification(handle, filter, flags);
}

bool unregister_device_notification(DeviceNotifyHandle handle) {
  return backend().unregister_device_notification(handle);
}

bool set_service_status(StatusHandle handle, const ServiceStatus& status) {
  return backend().set_service_status(handle, status);
}

void set_dispatcher_backend(DispatcherBackend* backend) { g_backend.store(backend); }

}  // namespace platform::services

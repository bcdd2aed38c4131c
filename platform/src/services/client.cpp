// The client side of the service manager: each handle sends requests on its manager connection.

#include <mutex>

#include "platform/services.h"
#include "services/wire.h"

namespace platform::services {

struct ManagerHandle::Connection {
  explicit Connection(OwnedFd socket) : fd(std::move(socket)) {}

  // Sends `request` and reads the answer's error code; the rest of the answer stays in `reply`.
  // kErrorServiceManagerUnavailable when the manager has gone.
  DWORD call(const wire::Writer& request, std::optional<wire::Reader>& reply) {
    std::lock_guard lock(mutex);
    std::vector<unsigned char> bytes;
    if (!wire::send_message(fd.get(), request) || wire::receive_message(fd.get(), bytes) != wire::Received::kMessage)
      return kErrorServiceManagerUnavailable;
    reply.emplace(std::move(bytes));
    DWORD rc = reply->u32();
    return reply->ok() ? rc : kErrorServiceManagerUnavailable;
  }

  OwnedFd fd;
  std::mutex mutex;  // one request at a time; handles may be used from several threads
};

namespace {

// An answer's payload was cut short or carried extra bytes.
DWORD checked(const std::optional<wire::Reader>& reply) {
  return reply->complete() ? kErrorSuccess : kErrorServiceManagerUnavailable;
}

}  // namespace

DWORD control_access(DWORD code) {
  switch (code) {
    case kControlStop: return kServiceStop;
    case kControlPause:
    case kControlContinue:
    case kControlParamChange:
    case 7:  // the network binding changes
    case 8:
    case 9:
    case 10: return kServicePauseContinue;
    case kControlInterrogate: return kServiceInterrogate;
    default: return kServiceUserDefinedControl;
  }
}

DWORD ManagerHandle::open(DWORD access, std::unique_ptr<ManagerHandle>& out) {
  out.reset();
  OwnedFd fd;
  if (DWORD rc = wire::connect_manager(fd); rc != kErrorSuccess) return rc;
  auto conn = std::make_shared<Connection>(std::move(fd));
  std::optional<wire::Reader> reply;
  if (DWORD rc = conn->call(wire::Writer(wire::Op::kHelloClient).u32(access), reply); rc != kErrorSuccess) return rc;
  if (DWORD rc = checked(reply); rc != kErrorSuccess) return rc;
  out = std::make_unique<ManagerHandle>(std::move(conn));
  return kErrorSuccess;
}

ManagerHandle::~ManagerHandle() = default;

DWORD ManagerHandle::create_service(const ServiceConfig& config, DWORD access, std::unique_ptr<ServiceHandle>& out) {
  out.reset();
  std::optional<wire::Reader> reply;
  if (DWORD rc = conn_->call(wire::Writer(wire::Op::kCreateService).config(config).u32(access), reply);
      rc != kErrorSuccess)
    return rc;
  std::uint32_t id = reply->u32();
  std::string name = reply->str();
  if (DWORD rc = checked(reply); rc != kErrorSuccess) return rc;
  out = std::make_unique<ServiceHandle>(conn_, std::move(name), access, id);
  return kErrorSuccess;
}

DWORD ManagerHandle::open_service(std::string_view name, DWORD access, std::unique_ptr<ServiceHandle>& out) {
  out.reset();
  std::optional<wire::Reader> reply;
  if (DWORD rc = conn_->call(wire::Writer(wire::Op::kOpenService).str(name).u32(access), reply); rc != kErrorSuccess)
    return rc;
  std::uint32_t id = reply->u32();
  std::string canonical = reply->str();
  if (DWORD rc = checked(reply); rc != kErrorSuccess) return rc;
  out = std::make_unique<ServiceHandle>(conn_, std::move(canonical), access, id);
  return kErrorSuccess;
}

DWORD ManagerHandle::list(std::vector<std::pair<ServiceConfig, ServiceStatus>>& out) {
  out.clear();
  std::optional<wire::Reader> reply;
  if (DWORD rc = conn_->call(wire::Writer(wire::Op::kListServices), reply); rc != kErrorSuccess) return rc;
  std::uint32_t count = reply->u32();
  for (std::uint32_t i = 0; i < count && reply->ok(); ++i) {
    ServiceConfig config = reply->config();
    ServiceStatus status = reply->status();
    out.emplace_back(std::move(config), status);
  }
  if (DWORD rc = checked(reply); rc != kErrorSuccess) {
    out.clear();
    return rc;
  }
  return kErrorSuccess;
}

ServiceHandle::~ServiceHandle() {
  std::optional<wire::Reader> reply;
  conn_->call(wire::Writer(wire::Op::kCloseService).u32(id_), reply);
}

DWORD ServiceHandle::remove() {
  std::optional<wire::Reader> reply;
  return conn_->call(wire::Writer(wire::Op::kDeleteService).u32(id_), reply);
}

DWORD ServiceHandle::set_description(std::string_view description) {
  std::optional<wire::Reader> reply;
  return conn_->call(wire::Writer(wire::Op::kSetDescription).u32(id_).str(description), reply);
}

DWORD ServiceHandle::start(const std::vector<std::string>& args) {
  std::optional<wire::Reader> reply;
  return conn_->call(wire::Writer(wire::Op::kStartService).u32(id_).strings(args), reply);
}

DWORD ServiceHandle::control(DWORD code, DWORD event_type, ServiceStatus* status) {
  std::optional<wire::Reader> reply;
  DWORD rc = conn_->call(wire::Writer(wire::Op::kControlService).u32(id_).u32(code).u32(event_type), reply);
  if (rc == kErrorServiceManagerUnavailable) return rc;
  ServiceStatus reported = reply->status();
  if (DWORD bad = checked(reply); bad != kErrorSuccess) return bad;
  if (status) *status = reported;
  return rc;
}

DWORD ServiceHandle::query_status(ServiceStatus& status, DWORD* process_id) {
  std::optional<wire::Reader> reply;
  DWORD rc = conn_->call(wire::Writer(wire::Op::kQueryStatus).u32(id_), reply);
  if (rc == kErrorServiceManagerUnavailable) return rc;
  ServiceStatus reported = reply->status();
  DWORD reported_pid = reply->u32();
  if (DWORD bad = checked(reply); bad != kErrorSuccess) return bad;
  if (rc != kErrorSuccess) return rc;
  status = reported;
  if (process_id) *process_id = reported_pid;
  return rc;
}

DWORD ServiceHandle::query_config(ServiceConfig& config) {
  std::optional<wire::Reader> reply;
  DWORD rc = conn_->call(wire::Writer(wire::Op::kQueryConfig).u32(id_), reply);
  if (rc == kErrorServiceManagerUnavailable) return rc;
  ServiceConfig reported = reply->config();
  if (DWORD bad = checked(reply); bad != kErrorSuccess) return bad;
  if (rc == kErrorSuccess) config = std::move(reported);
  return rc;
}

}  // namespace platform::services

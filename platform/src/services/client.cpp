// The client side of the service manager: each handle sends requests on its manager connection.
// The manager closes a connection of a user other than an administrator that stays idle for a few
// seconds, saying so first; the connection then opens again on its next request, with the handles
// it had. A connection the manager closed for any other reason (it went away) is not reopened.

#include <poll.h>

#include <functional>
#include <map>
#include <mutex>

#include "platform/services.h"
#include "services/wire.h"

namespace platform::services {

struct ManagerHandle::Connection {
  Connection(OwnedFd socket, DWORD manager_access) : fd(std::move(socket)), access(manager_access) {}

  // A service handle of this connection: the manager's id for it on the current socket.
  struct Opened {
    std::string name;
    DWORD access;
    std::uint32_t manager_id;
    DWORD lost;  // why it could not be opened again after a reconnection; kErrorSuccess while it is valid
  };

  // Sends the request `build` makes (given the manager's id of `handle`, 0 for none) and reads the
  // answer's error code; the rest of the answer stays in `reply`. kErrorServiceManagerUnavailable
  // when the manager has gone.
  DWORD call(std::uint32_t handle, const std::function<wire::Writer(std::uint32_t)>& build,
             std::optional<wire::Reader>& reply) {
    std::lock_guard lock(mutex);
    if (DWORD rc = reopen_when_idle_closed(); rc != kErrorSuccess) return rc;
    std::uint32_t id = 0;
    if (handle != 0) {
      auto it = opened.find(handle);
      if (it == opened.end()) return kErrorInvalidHandle;
      if (it->second.lost != kErrorSuccess) return it->second.lost;
      id = it->second.manager_id;
    }
    return exchange(build(id), reply);
  }

  // Adds a handle the manager opened as `manager_id`; its id on this side.
  std::uint32_t add(std::string name, DWORD handle_access, std::uint32_t manager_id) {
    std::lock_guard lock(mutex);
    const std::uint32_t id = next_id++;
    opened[id] = Opened{std::move(name), handle_access, manager_id, kErrorSuccess};
    return id;
  }

  void close(std::uint32_t handle) {
    std::optional<wire::Reader> reply;
    call(handle, [](std::uint32_t id) { return wire::Writer(wire::Op::kCloseService).u32(id); }, reply);
    std::lock_guard lock(mutex);
    opened.erase(handle);
  }

  // One request and its answer on the current socket. An answer the manager sent before closing
  // (a refusal, say) is read even when the request could not be written.
  DWORD exchange(const wire::Writer& request, std::optional<wire::Reader>& reply) {
    std::vector<unsigned char> bytes;
    wire::send_message(fd.get(), request);
    if (wire::receive_message(fd.get(), bytes) != wire::Received::kMessage) return kErrorServiceManagerUnavailable;
    reply.emplace(std::move(bytes));
    DWORD rc = reply->u32();
    return reply->ok() ? rc : kErrorServiceManagerUnavailable;
  }

  // The manager sends nothing unasked but the notice of an idle close: a readable socket is one
  // it has closed. Connects again after that notice; kErrorServiceManagerUnavailable after any other end.
  DWORD reopen_when_idle_closed() {
    if (!fd) return kErrorServiceManagerUnavailable;
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return kErrorSuccess;
    std::vector<unsigned char> bytes;
    if (wire::receive_message(fd.get(), bytes, 0, 1000) == wire::Received::kMessage) {
      wire::Reader notice(std::move(bytes));
      if (notice.u32() == wire::kIdleClose && notice.complete()) return reconnect();
    }
    fd = OwnedFd();
    return kErrorServiceManagerUnavailable;
  }

  DWORD hello() {
    std::optional<wire::Reader> reply;
    if (DWORD rc = exchange(wire::Writer(wire::Op::kHelloClient).u32(access), reply); rc != kErrorSuccess) return rc;
    return reply->complete() ? kErrorSuccess : kErrorServiceManagerUnavailable;
  }

  DWORD reconnect() {
    fd = OwnedFd();
    OwnedFd fresh;
    if (DWORD rc = wire::connect_manager(fresh); rc != kErrorSuccess) return rc;
    fd = std::move(fresh);
    if (DWORD rc = hello(); rc != kErrorSuccess) return rc;
    for (auto& [id, handle] : opened) {
      if (handle.lost != kErrorSuccess) continue;
      std::optional<wire::Reader> reply;
      DWORD rc = exchange(wire::Writer(wire::Op::kOpenService).str(handle.name).u32(handle.access), reply);
      if (rc == kErrorServiceManagerUnavailable) return rc;
      const std::uint32_t manager_id = rc == kErrorSuccess ? reply->u32() : 0;
      if (rc == kErrorSuccess) reply->str();
      if (rc == kErrorSuccess && !reply->complete()) return kErrorServiceManagerUnavailable;
      handle.manager_id = manager_id;
      handle.lost = rc;
    }
    return kErrorSuccess;
  }

  OwnedFd fd;
  DWORD access;
  std::map<std::uint32_t, Opened> opened;
  std::uint32_t next_id = 1;
  std::mutex mutex;  // one request at a time; handles may be used from several threads
};

namespace {

// An answer's payload was cut short or carried extra bytes.
DWORD checked(const std::optional<wire::Reader>& reply) {
  return reply->complete() ? kErrorSuccess : kErrorServiceManagerUnavailable;
}

// A request that names no service handle.
std::function<wire::Writer(std::uint32_t)> fixed(wire::Writer request) {
  return [request = std::move(request)](std::uint32_t) { return request; };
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
  auto conn = std::make_shared<Connection>(std::move(fd), access);
  {
    std::lock_guard lock(conn->mutex);
    if (DWORD rc = conn->hello(); rc != kErrorSuccess) return rc;
  }
  out = std::make_unique<ManagerHandle>(std::move(conn));
  return kErrorSuccess;
}

ManagerHandle::~ManagerHandle() = default;

DWORD ManagerHandle::create_service(const ServiceConfig& config, DWORD access, std::unique_ptr<ServiceHandle>& out) {
  out.reset();
  std::optional<wire::Reader> reply;
  if (DWORD rc = conn_->call(0, fixed(wire::Writer(wire::Op::kCreateService).config(config).u32(access)), reply);
      rc != kErrorSuccess)
    return rc;
  std::uint32_t id = reply->u32();
  std::string name = reply->str();
  if (DWORD rc = checked(reply); rc != kErrorSuccess) return rc;
  const std::uint32_t handle = conn_->add(name, access, id);
  out = std::make_unique<ServiceHandle>(conn_, std::move(name), access, handle);
  return kErrorSuccess;
}

DWORD ManagerHandle::open_service(std::string_view name, DWORD access, std::unique_ptr<ServiceHandle>& out) {
  out.reset();
  std::optional<wire::Reader> reply;
  if (DWORD rc = conn_->call(0, fixed(wire::Writer(wire::Op::kOpenService).str(name).u32(access)), reply);
      rc != kErrorSuccess)
    return rc;
  std::uint32_t id = reply->u32();
  std::string canonical = reply->str();
  if (DWORD rc = checked(reply); rc != kErrorSuccess) return rc;
  const std::uint32_t handle = conn_->add(canonical, access, id);
  out = std::make_unique<ServiceHandle>(conn_, std::move(canonical), access, handle);
  return kErrorSuccess;
}

DWORD ManagerHandle::list(std::vector<std::pair<ServiceConfig, ServiceStatus>>& out) {
  out.clear();
  std::optional<wire::Reader> reply;
  if (DWORD rc = conn_->call(0, fixed(wire::Writer(wire::Op::kListServices)), reply); rc != kErrorSuccess) return rc;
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

ServiceHandle::~ServiceHandle() { conn_->close(id_); }

DWORD ServiceHandle::remove() {
  std::optional<wire::Reader> reply;
  return conn_->call(id_, [](std::uint32_t id) { return wire::Writer(wire::Op::kDeleteService).u32(id); }, reply);
}

DWORD ServiceHandle::set_description(std::string_view description) {
  std::optional<wire::Reader> reply;
  return conn_->call(
      id_, [&](std::uint32_t id) { return wire::Writer(wire::Op::kSetDescription).u32(id).str(description); }, reply);
}

DWORD ServiceHandle::start(const std::vector<std::string>& args) {
  std::optional<wire::Reader> reply;
  return conn_->call(
      id_, [&](std::uint32_t id) { return wire::Writer(wire::Op::kStartService).u32(id).strings(args); }, reply);
}

DWORD ServiceHandle::control(DWORD code, DWORD event_type, ServiceStatus* status) {
  std::optional<wire::Reader> reply;
  DWORD rc = conn_->call(
      id_,
      [&](std::uint32_t id) { return wire::Writer(wire::Op::kControlService).u32(id).u32(code).u32(event_type); },
      reply);
  if (!reply) return rc;
  ServiceStatus reported = reply->status();
  if (DWORD bad = checked(reply); bad != kErrorSuccess) return bad;
  if (status) *status = reported;
  return rc;
}

DWORD ServiceHandle::query_status(ServiceStatus& status, DWORD* process_id) {
  std::optional<wire::Reader> reply;
  DWORD rc =
      conn_->call(id_, [](std::uint32_t id) { return wire::Writer(wire::Op::kQueryStatus).u32(id); }, reply);
  if (!reply) return rc;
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
  DWORD rc =
      conn_->call(id_, [](std::uint32_t id) { return wire::Writer(wire::Op::kQueryConfig).u32(id); }, reply);
  if (!reply) return rc;
  ServiceConfig reported = reply->config();
  if (DWORD bad = checked(reply); bad != kErrorSuccess) return bad;
  if (rc == kErrorSuccess) config = std::move(reported);
  return rc;
}

}  // namespace platform::services

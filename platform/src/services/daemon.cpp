#include "platform/services_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "files/owner_only.h"
#include "platform/app.h"
#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "services/manager.h"
#include "services/records.h"
#include "services/wire.h"

namespace platform::services {
namespace {

constexpr DWORD kManagerReadRights = kScManagerConnect | kScManagerEnumerateService;
constexpr DWORD kServiceReadRights = kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate;

wire::Writer answer(DWORD error) {
  wire::Writer w;
  w.u32(error);
  return w;
}

// One client connection: its rights and the service handles it has open.
class ClientSession {
 public:
  ClientSession(Manager& manager, bool admin, DWORD manager_access)
      : manager_(manager), admin_(admin), manager_access_(manager_access) {}

  wire::Writer handle(wire::Reader& request);
  bool shutdown_requested() const { return shutdown_requested_; }

 private:
  struct OpenService {
    std::string name;
    DWORD access;
  };

  // The service behind a handle id that carries `right`; null with `error` set otherwise.
  const OpenService* lookup(std::uint32_t id, DWORD right, DWORD& error) const {
    auto it = handles_.find(id);
    if (it == handles_.end()) {
      error = kErrorInvalidHandle;
      return nullptr;
    }
    if ((it->second.access & right) != right) {
      error = kErrorAccessDenied;
      return nullptr;
    }
    return &it->second;
  }

  wire::Writer opened(const std::string& name, DWORD access) {
    const std::uint32_t id = next_id_++;
    handles_[id] = {name, access};
    wire::Writer w = answer(kErrorSuccess);
    w.u32(id).str(name);
    return w;
  }

  Manager& manager_;
  bool admin_;
  DWORD manager_access_;
  std::map<std::uint32_t, OpenService> handles_;
  std::uint32_t next_id_ = 1;
  bool shutdown_requested_ = false;
};

wire::Writer ClientSession::handle(wire::Reader& request) {
  const auto op = static_cast<wire::Op>(request.u32());
  DWORD error = kErrorSuccess;
  switch (op) {
    case wire::Op::kOpenService: {
      std::string name = request.str();
      DWORD access = request.u32();
      if (!request.complete()) break;
      if (!admin_ && (access & ~kServiceReadRights)) return answer(kErrorAccessDenied);
      std::string canonical;
      if (DWORD rc = manager_.open(name, access, canonical); rc != kErrorSuccess) return answer(rc);
      return opened(canonical, access);
    }
    case wire::Op::kCreateService: {
      ServiceConfig config = request.config();
      DWORD access = request.u32();
      if (!request.complete()) break;
      if (!(manager_access_ & kScManagerCreateService)) return answer(kErrorAccessDenied);
      std::string canonical;
      if (DWORD rc = manager_.create(config, canonical); rc != kErrorSuccess) return answer(rc);
      return opened(canonical, access);
    }
    case wire::Op::kCloseService: {
      std::uint32_t id = request.u32();
      if (!request.complete()) break;
      return answer(handles_.erase(id) ? kErrorSuccess : kErrorInvalidHandle);
    }
    case wire::Op::kDeleteService: {
      std::uint32_t id = request.u32();
      if (!request.complete()) break;
      const auto* service = lookup(id, kDelete, error);
      return answer(service ? manager_.remove(service->name) : error);
    }
    case wire::Op::kSetDescription: {
      std::uint32_t id = request.u32();
      std::string text = request.str();
      if (!request.complete()) break;
      const auto* service = lookup(id, kServiceChangeConfig, error);
      return answer(service ? manager_.set_description(service->name, text) : error);
    }
    case wire::Op::kStartService: {
      std::uint32_t id = request.u32();
      std::vector<std::string> args = request.strings();
      if (!request.complete()) break;
      const auto* service = lookup(id, kServiceStart, error);
      return answer(service ? manager_.start(service->name, args) : error);
    }
    case wire::Op::kControlService: {
      std::uint32_t id = request.u32();
      DWORD code = request.u32();
      DWORD event_type = request.u32();
      if (!request.complete()) break;
      ServiceStatus status;
      const auto* service = lookup(id, control_access(code), error);
      if (service) error = manager_.control(service->name, code, event_type, status);
      wire::Writer w = answer(error);
      w.status(status);
      return w;
    }
    case wire::Op::kQueryStatus: {
      std::uint32_t id = request.u32();
      if (!request.complete()) break;
      ServiceStatus status;
      DWORD process_id = 0;
      const auto* service = lookup(id, kServiceQueryStatus, error);
      if (service) error = manager_.query_status(service->name, status, process_id);
      wire::Writer w = answer(error);
      w.status(status).u32(process_id);
      return w;
    }
    case wire::Op::kQueryConfig: {
      std::uint32_t id = request.u32();
      if (!request.complete()) break;
      ServiceConfig config;
      const auto* service = lookup(id, kServiceQueryConfig, error);
      if (service) error = manager_.query_config(service->name, config);
      wire::Writer w = answer(error);
      w.config(config);
      return w;
    }
    case wire::Op::kListServices: {
      if (!request.complete()) break;
      if (!(manager_access_ & kScManagerEnumerateService)) return answer(kErrorAccessDenied);
      std::vector<std::pair<ServiceConfig, ServiceStatus>> services;
      manager_.list(services);
      wire::Writer w = answer(kErrorSuccess);
      w.u32(static_cast<std::uint32_t>(services.size()));
      for (const auto& [config, status] : services) w.config(config).status(status);
      return w;
    }
    case wire::Op::kShutdown:
      if (!request.complete()) break;
      if (!admin_) return answer(kErrorAccessDenied);
      shutdown_requested_ = true;
      return answer(kErrorSuccess);
    default:
      break;
  }
  return answer(kErrorInvalidParameter);
}

// How long a peer may keep a connection without sending (real time, not appliance time: these
// bound what other users can hold, whatever the time scale).
constexpr int kHelloTimeoutMs = 5000;  // from the connection to its first message
constexpr int kIdleTimeoutMs = 5000;   // between the requests of a user other than an administrator
constexpr int kFrameTimeoutMs = 5000;  // from a message's first byte to its last
constexpr int kSendTimeoutMs = 5000;   // for a user other than an administrator to take an answer
// Connections a user other than an administrator may hold at once; administrators have no limit.
constexpr int kConnectionsPerUser = 8;

// Serves one accepted connection until it closes.
class Connection {
 public:
  Connection(Manager& manager, Event& stop_requested) : manager_(manager), stop_requested_(stop_requested) {}
  void serve(const std::shared_ptr<wire::Socket>& socket, const ucred& peer, bool admin);

 private:
  void serve_client(const std::shared_ptr<wire::Socket>& socket, bool admin, DWORD access);
  void serve_dispatcher(const std::shared_ptr<wire::Socket>& socket, const std::string& name, const std::string& token,
                        pid_t peer);

  Manager& manager_;
  Event& stop_requested_;
};

// A message that was cut short or is too long is answered with an error before the connection closes.
void answer_broken(const std::shared_ptr<wire::Socket>& socket, wire::Received received) {
  if (received == wire::Received::kTooLong || received == wire::Received::kPartial)
    socket->send(answer(kErrorInvalidParameter));
}

void Connection::serve(const std::shared_ptr<wire::Socket>& socket, const ucred& peer, bool admin) {
  std::vector<unsigned char> bytes;
  auto received = wire::receive_message(socket->fd(), bytes, kHelloTimeoutMs, kFrameTimeoutMs);
  if (received != wire::Received::kMessage) {
    answer_broken(socket, received);
    return;
  }
  wire::Reader hello(std::move(bytes));
  const auto op = static_cast<wire::Op>(hello.u32());
  if (op == wire::Op::kHelloClient) {
    DWORD access = hello.u32();
    if (!hello.complete()) {
      socket->send(answer(kErrorInvalidParameter));
      return;
    }
    if (!admin && (access & ~kManagerReadRights)) {
      socket->send(answer(kErrorAccessDenied));
      return;
    }
    if (socket->send(answer(kErrorSuccess))) serve_client(socket, admin, access);
  } else if (op == wire::Op::kHelloDispatcher) {
    std::string name = hello.str();
    std::string token = hello.str();
    if (!hello.complete()) {
      socket->send(answer(kErrorInvalidParameter));
      return;
    }
    serve_dispatcher(socket, name, token, peer.pid);
  } else {
    socket->send(answer(kErrorInvalidParameter));
  }
}

void Connection::serve_client(const std::shared_ptr<wire::Socket>& socket, bool admin, DWORD access) {
  ClientSession session(manager_, admin, access);
  std::vector<unsigned char> bytes;
  for (;;) {
    auto received = wire::receive_message(socket->fd(), bytes, admin ? -1 : kIdleTimeoutMs, kFrameTimeoutMs);
    if (received == wire::Received::kIdle) {
      socket->send(wire::Writer().u32(wire::kIdleClose));  // the client may connect again
      return;
    }
    if (received != wire::Received::kMessage) {
      answer_broken(socket, received);
      return;
    }
    wire::Reader request(std::move(bytes));
    if (!socket->send(session.handle(request))) return;
    // The requester learns that the shutdown is over when its connection closes.
    if (session.shutdown_requested()) stop_requested_.set();
  }
}

void Connection::serve_dispatcher(const std::shared_ptr<wire::Socket>& socket, const std::string& name,
                                  const std::string& token, pid_t peer) {
  auto link = std::make_shared<DispatcherLink>(socket);
  std::shared_ptr<ServiceRuntime> runtime;
  std::vector<std::string> argv;
  DWORD rc = manager_.attach(name, token, peer, link, runtime, argv);
  wire::Writer reply = answer(rc);
  reply.strings(argv);
  if (!socket->send(reply) || rc != kErrorSuccess) {
    if (runtime) manager_.detach(runtime, link.get());
    return;
  }
  std::vector<unsigned char> bytes;
  while (wire::receive_message(socket->fd(), bytes, -1, kFrameTimeoutMs) == wire::Received::kMessage) {
    wire::Reader message(std::move(bytes));
    manager_.dispatcher_message(runtime, link.get(), message);  // a malformed one is dropped
  }
  manager_.detach(runtime, link.get());
}

// The connections being served, one thread each. A user other than an administrator holds at most
// kConnectionsPerUser of them, and such users together at most a share of the descriptors the
// process may open, so that nobody can keep an administrator out. A connection's descriptor is
// closed as soon as it has been served; its thread is joined when the accept loop next wakes, which
// every ending thread makes happen through `ended`.
class Connections {
 public:
  Connections(Connection& connection, Event& ended) : connection_(connection), ended_(ended) {
    rlimit limit{};
    const rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    users_limit_ = static_cast<int>(std::clamp<rlim_t>(descriptors / 4, kConnectionsPerUser, 256));
  }

  // Serves `fd` on a thread of its own, or refuses it (an answer, then the close) when its user has
  // no connection left.
  void admit(OwnedFd fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
    const bool admin = peer.uid == 0 || peer.uid == ::geteuid();
    {
      std::lock_guard lock(mutex_);
      if (!admin) {
        int& held = per_user_[peer.uid];
        if (held >= kConnectionsPerUser || users_ >= users_limit_) {
          if (held == 0) per_user_.erase(peer.uid);
          refuse(fd.get());
          return;
        }
        ++held;
        ++users_;
        timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      }
    }
    auto entry = std::make_unique<Entry>();
    auto socket = std::make_shared<wire::Socket>(std::move(fd));
    entry->socket = socket;
    Entry* raw = entry.get();
    try {
      entry->thread = std::thread([this, raw, socket = std::move(socket), peer, admin]() mutable {
        connection_.serve(socket, peer, admin);
        socket.reset();  // the descriptor closes now, unless a control in flight still holds it
        finished(raw, peer.uid, admin);
      });
    } catch (const std::system_error&) {
      finished(raw, peer.uid, admin);
      return;
    }
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }

  // Joins the threads that have ended.
  void reap() {
    std::list<std::unique_ptr<Entry>> done;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if ((*it)->done) {
          done.push_back(std::move(*it));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& entry : done) entry->thread.join();
  }

  void close_all() {
    std::list<std::unique_ptr<Entry>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(entries_);
    }
    for (auto& entry : all) {
      if (auto socket = entry->socket.lock()) socket->shut_down();
    }
    for (auto& entry : all) entry->thread.join();
  }

 private:
  struct Entry {
    std::weak_ptr<wire::Socket> socket;
    std::thread thread;
    bool done = false;  // under mutex_
  };

  // A refusal is a single answer, written without waiting, so the client reads why it was turned away.
  static void refuse(int fd) {
    const wire::Writer reply = answer(kErrorServiceManagerBusy);
    std::vector<unsigned char> frame(4);
    byte_order::store_le(frame.data(), reply.bytes().size(), 4);
    frame.insert(frame.end(), reply.bytes().begin(), reply.bytes().end());
    [[maybe_unused]] auto sent = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  void finished(Entry* entry, uid_t uid, bool admin) {
    {
      std::lock_guard lock(mutex_);
      if (!admin) {
        --users_;
        if (--per_user_[uid] <= 0) per_user_.erase(uid);
      }
      entry->done = true;
    }
    ended_.set();
  }

  Connection& connection_;
  Event& ended_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Entry>> entries_;
  std::map<uid_t, int> per_user_;
  int users_ = 0;
  int users_limit_ = kConnectionsPerUser;
};

std::string describe_errno(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Binds the manager's socket, which anyone may connect to: rights come from peer credentials.
bool make_listener(OwnedFd& out, const std::function<void(const std::string&)>& report) {
  const auto path = wire::socket_path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) {
    report("socket path too long: " + text);
    return false;
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::unlink(text.c_str());  // left by a manager that was killed; the lock says none runs
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(text.c_str(), 0666) != 0 || ::listen(fd.get(), 64) != 0) {
    report(describe_errno("cannot listen on", path));
    return false;
  }
  out = std::move(fd);
  return true;
}

// Blocks SIGTERM and SIGINT for the daemon's life (threads inherit the mask) and reads them from
// a descriptor instead.
class SignalGuard {
 public:
  SignalGuard() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    fd_ = OwnedFd(::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  // Signals taken while shutting down are consumed here, so unblocking does not deliver them.
  ~SignalGuard() {
    signalfd_siginfo info;
    while (fd_ && ::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  int fd() const { return fd_.get(); }

 private:
  sigset_t signals_;
  sigset_t previous_;
  OwnedFd fd_;
};

// The manager's own entries in the Application log.
constexpr std::wstring_view kManagerSource = L"Service Control Manager";
constexpr DWORD kEventStoreUnusable = 7100;
constexpr DWORD kLeftoverGraceMs = 5000;

std::string first_line(DWORD code) {
  auto text = format_message(code).value_or("error " + std::to_string(code));
  return text.substr(0, text.find('\r'));
}

// Checks every page of the stores the manager lives on. A damaged one is reported (and, when the
// event log can take it, logged as an error) and keeps the manager from starting: an unreadable
// service database must not look like one without services.
bool stores_usable(const std::function<void(const std::string&)>& report) {
  const bool log_usable = eventlog::verify_store();
  const DWORD log_error = last_error();
  const std::string log_failure = eventlog::store_failure();
  const DWORD registry_error = registry::verify_store();
  if (registry_error != kErrorSuccess) {
    const std::string failure = registry::store_failure();
    const std::string text = "the service database cannot be read: " + first_line(registry_error) +
                             (failure.empty() ? std::string() : " (" + failure + ")");
    report(text);
    if (log_usable) {
      if (auto source = eventlog::EventSource::open(kManagerSource)) {
        source->report(eventlog::kErrorType, 0, kEventStoreUnusable,
                       {L"The Service Control Manager did not start: " + codepage::utf8_to_wide(text) + L"."});
      }
    }
  }
  if (!log_usable) {
    report("the event log cannot be used: " + first_line(log_error) +
           (log_failure.empty() ? std::string() : " (" + log_failure + ")"));
  }
  return log_usable && registry_error == kErrorSuccess;
}

}  // namespace

int run_daemon(const std::function<void(const std::string&)>& report,
               const std::function<void(const std::filesystem::path& socket)>& ready) {
  const auto root = app::machine_root();
  app::machine_dir("logs");
  // run/ and the lock open to this user alone: anyone else who could open the lock could hold it and
  // keep every manager from starting. One left by another user is refused rather than trusted.
  std::filesystem::path run;
  OwnedFd lock;
  if (auto result = owner_only::run_folder("", run); !result.ok()) {
    report(result.problem);
    return 1;
  }
  if (auto result = owner_only::open_file(wire::lock_path(), O_RDWR | O_CREAT, lock); !result.ok()) {
    report(result.problem);
    return 1;
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    report("a service manager already runs for " + root.string());
    return 1;
  }

  SignalGuard signals;
  OwnedFd listener;
  if (signals.fd() < 0) {
    report(std::string("cannot watch for signals: ") + std::strerror(errno));
    return 1;
  }
  if (!stores_usable(report)) return 1;
  // A manager that was killed leaves its services running: end them before anything can start a
  // second instance.
  const auto leftovers = records::end_leftovers(kLeftoverGraceMs, [&](const records::Record& left) {
    report("ending " + left.name + " (process " + std::to_string(left.pid) + "), left running by a previous manager");
  });
  if (!leftovers.ok()) {
    report(leftovers.problem);
    return 1;
  }
  if (!make_listener(listener, report)) return 1;
  auto stop_requested = Event::create(true, false);
  auto connection_ended = Event::create(false, false);
  if (!stop_requested || !connection_ended) {
    report("cannot create the manager's events");
    return 1;
  }

  {
    Manager manager;
    std::vector<std::string> failures;
    manager.start_automatic(failures);
    for (const auto& failure : failures) report("cannot start " + failure);

    Connection connection(manager, *stop_requested);
    Connections connections(connection, *connection_ended);
    wire::ReadableFd signal_waitable(signals.fd());
    wire::ReadableFd listen_waitable(listener.get());
    Waitable* objects[] = {&signal_waitable, stop_requested.get(), connection_ended.get(), &listen_waitable};
    if (ready) ready(wire::socket_path());
    for (;;) {
      DWORD r = wait_any(objects, kInfinite);
      if (r == kWaitObject0 || r == kWaitObject0 + 1) break;
      if (r == kWaitFailed) {
        time::sleep_ms(10);
        continue;
      }
      connections.reap();
      if (r == kWaitObject0 + 2) continue;
      OwnedFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!accepted) {
        if (errno == EMFILE || errno == ENFILE) time::sleep_ms(10);
        continue;
      }
      connections.admit(std::move(accepted));
    }
    // New clients find no manager from here on; connected services still report while they stop.
    ::unlink(wire::socket_path().c_str());
    listener = OwnedFd();
    manager.shut_down();
    connections.close_all();
  }
  return 0;
}

DWORD stop_daemon() {
  OwnedFd fd;
  if (DWORD rc = wire::connect_manager(fd); rc != kErrorSuccess) return rc;
  std::vector<unsigned char> bytes;
  auto call = [&](const wire::Writer& request) {
    if (!wire::send_message(fd.get(), request) || wire::receive_message(fd.get(), bytes) != wire::Received::kMessage)
      return kErrorServiceManagerUnavailable;
    wire::Reader reply(std::move(bytes));
    DWORD rc = reply.u32();
    return reply.ok() ? rc : kErrorServiceManagerUnavailable;
  };
  wire::Writer hello(wire::Op::kHelloClient);
  hello.u32(kScManagerAllAccess);
  if (DWORD rc = call(hello); rc != kErrorSuccess) return rc;
  if (DWORD rc = call(wire::Writer(wire::Op::kShutdown)); rc != kErrorSuccess) return rc;
  while (wire::receive_message(fd.get(), bytes) == wire::Received::kMessage) {
  }
  return kErrorSuccess;
}

}  // namespace platform::services

#include "ui/request_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace platform::ui {
namespace {

using Clock = std::chrono::steady_clock;

struct Received {
  bool finished = false;     // the request or the end has come: the client can go
  std::optional<char> byte;  // the request, when one came
};

Received receive_request(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  if (n == 1) return {true, byte};
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return {false, std::nullopt};
  return {true, std::nullopt};  // closed, or broken
}

}  // namespace

RequestListener::RequestListener(OwnedFd socket, std::function<void(char)> on_request)
    : socket_(std::move(socket)), on_request_(std::move(on_request)) {
  notifier_ = std::make_unique<QSocketNotifier>(socket_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept_clients(); });
  expiry_.setSingleShot(true);
  QObject::connect(&expiry_, &QTimer::timeout, [this] { close_expired(); });
}

RequestListener::~RequestListener() = default;

void RequestListener::accept_clients() {
  // A bounded batch, so a peer that reconnects as fast as it is accepted cannot keep the loop here;
  // the notifier fires again for the rest.
  for (std::size_t i = 0; i < kMaxClients; ++i) {
    OwnedFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer) return;
    // A requester writes its byte right after connecting; it has usually arrived already.
    const Received received = receive_request(peer.get());
    if (!received.finished) {
      hold(std::move(peer));
      continue;
    }
    peer = OwnedFd();
    if (received.byte) on_request_(*received.byte);
  }
}

void RequestListener::hold(OwnedFd peer) {
  if (clients_.size() >= kMaxClients) serve(clients_.begin(), true);
  const int fd = peer.get();
  auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, fd] { on_readable(fd); });
  clients_.push_back({std::move(peer), std::move(notifier), Clock::now() + kPatience});
  if (!expiry_.isActive()) arm_expiry();
}

void RequestListener::on_readable(int fd) {
  const auto client =
      std::find_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd.get() == fd; });
  if (client != clients_.end()) serve(client, false);
}

void RequestListener::close_expired() {
  const auto now = Clock::now();
  while (!clients_.empty() && clients_.front().deadline <= now) serve(clients_.begin(), true);
  arm_expiry();
}

void RequestListener::serve(Clients::iterator client, bool must_go) {
  const Received received = receive_request(client->fd.get());
  if (!received.finished && !must_go) return;
  // Gone before the request runs, which may turn the event loop and come back here.
  clients_.erase(client);
  if (received.byte) on_request_(*received.byte);
}

void RequestListener::arm_expiry() {
  if (clients_.empty()) return;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(clients_.front().deadline - Clock::now());
  expiry_.start(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace platform::ui

#pragma once
// Serves a listening socket's one-byte requests on the calling thread's event loop without ever
// waiting for a client, so a silent or endlessly reconnecting peer cannot hold the thread up.

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "platform/sync.h"

namespace platform::ui {

class RequestListener {
 public:
  // A client that has sent nothing for this long is closed.
  static constexpr std::chrono::milliseconds kPatience{500};
  // Clients held at once; a new one closes the oldest, after serving it if its byte has come.
  static constexpr std::size_t kMaxClients = 16;

  // `socket` listens and does not block; `on_request` gets each request byte.
  RequestListener(OwnedFd socket, std::function<void(char)> on_request);
  ~RequestListener();
  RequestListener(const RequestListener&) = delete;
  RequestListener& operator=(const RequestListener&) = delete;

 private:
  struct Client {
    OwnedFd fd;
    std::unique_ptr<QSocketNotifier> notifier;  // declared after fd: goes before the fd closes
    std::chrono::steady_clock::time_point deadline;
  };
  using Clients = std::deque<Client>;

  void accept_clients();
  void hold(OwnedFd peer);
  void on_readable(int fd);
  void close_expired();
  // Closes `client` once its byte (served) or its end has come, or at once when `must_go`.
  void serve(Clients::iterator client, bool must_go);
  void arm_expiry();

  OwnedFd socket_;
  std::function<void(char)> on_request_;
  std::unique_ptr<QSocketNotifier> notifier_;
  Clients clients_;  // oldest first, so deadlines ascend
  QTimer expiry_;
};

}  // namespace platform::ui

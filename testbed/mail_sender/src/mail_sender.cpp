#include "mail_sender/mail_sender.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <vector>

namespace mail_sender {
namespace {

namespace pipes = platform::pipes;
using Clock = std::chrono::steady_clock;

// Real time: a client that connects and then sends nothing is let go after this, whatever the
// time scale; it holds up nobody meanwhile.
constexpr std::chrono::seconds kIdleLimit{30};
// Further clients wait in the pipe's backlog until one of these ends.
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kReadChunk = 64 * 1024;

enum class State { kOpen, kEnded, kTooLarge, kLost };

struct Client {
  std::unique_ptr<pipes::PipeConnection> pipe;
  std::unique_ptr<IncomingMail> mail;  // made when the first bytes come
  Clock::time_point heard;
  State state = State::kOpen;
  platform::DWORD error = platform::kErrorSuccess;  // why a kLost mail could not be stored
};

// Takes everything the client has sent so far into its mail, through `buffer`.
void receive(Client& client, std::span<char> buffer) {
  for (;;) {
    std::size_t got = 0;
    // A client that breaks off still leaves what it sent.
    if (client.pipe->read_available(buffer, got) != platform::kErrorSuccess) {
      client.state = State::kEnded;
      return;
    }
    if (got == 0) return;
    client.heard = Clock::now();
    if ((client.mail ? client.mail->size() : 0) + got > kMaxMailBytes) {
      client.state = State::kTooLarge;
      return;
    }
    platform::DWORD rc = client.mail ? platform::kErrorSuccess : IncomingMail::create(client.mail);
    if (rc == platform::kErrorSuccess) rc = client.mail->append({buffer.data(), got});
    if (rc != platform::kErrorSuccess) {
      client.state = State::kLost;
      client.error = rc;
      return;
    }
  }
}

void keep(IncomingMail& mail, const MailSender::Reports& reports) {
  unsigned number = 0;
  if (const platform::DWORD rc = mail.keep(number)) {
    if (reports.failed) reports.failed(rc);
    return;
  }
  if (!reports.kept) return;
  if (const auto kept = load_mail(number)) reports.kept(*kept);
}

// Keeps or drops the mail of a client that is done and tells the owner; a connection that sent
// nothing leaves no mail.
void settle(Client& client, const MailSender::Reports& reports) {
  switch (client.state) {
    case State::kOpen:
      return;
    case State::kEnded:
      if (client.mail) keep(*client.mail, reports);
      break;
    case State::kTooLarge:
      if (reports.refused) reports.refused();
      break;
    case State::kLost:
      if (reports.failed) reports.failed(client.error);
      break;
  }
  client.mail.reset();
  client.pipe.reset();
}

// Milliseconds until the first open client's idle limit runs out; -1 (none) without clients.
int poll_timeout(const std::vector<Client>& clients) {
  if (clients.empty()) return -1;
  const Clock::time_point quietest = std::ranges::min_element(clients, {}, &Client::heard)->heard;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(quietest + kIdleLimit - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void accept_waiting(pipes::PipeServer& server, std::vector<Client>& clients) {
  while (clients.size() < kMaxConnections) {
    std::unique_ptr<pipes::PipeConnection> pipe;
    if (server.accept(pipe) != platform::kErrorSuccess) return;
    clients.push_back(Client{std::move(pipe), nullptr, Clock::now()});
  }
}

}  // namespace

platform::DWORD MailSender::start(std::unique_ptr<MailSender>& out, Reports reports) {
  std::unique_ptr<pipes::PipeServer> server;
  if (const platform::DWORD rc = pipes::PipeServer::create(kPipeName, server)) return rc;
  auto stop = platform::Event::create(true, false);
  if (!stop) return platform::kErrorNotEnoughMemory;
  auto sender = std::make_unique<MailSender>(std::move(server), std::move(stop));
  MailSender* self = sender.get();
  sender->thread_ = platform::Thread::start([self, reports = std::move(reports)] {
    self->Serve(reports);
    return platform::DWORD{0};
  });
  if (!sender->thread_) return platform::kErrorNotEnoughMemory;
  out = std::move(sender);
  return platform::kErrorSuccess;
}

MailSender::MailSender(std::unique_ptr<pipes::PipeServer> server, std::unique_ptr<platform::Event> stop)
    : server_(std::move(server)), stop_(std::move(stop)) {}

MailSender::~MailSender() {
  stop_->set();
  if (thread_) thread_->join(platform::kInfinite);
}

// One poll over the stop event, the listener and every open client. Clients are served in the
// order they were accepted, and one accepted in a round is first read in the next, so a client
// that closed before another connected is always kept first.
void MailSender::Serve(const Reports& reports) {
  std::vector<char> buffer(kReadChunk);
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  for (;;) {
    const int listener = clients.size() < kMaxConnections ? server_->wait_fd() : -1;  // poll skips -1
    fds.assign({{stop_->wait_fd(), POLLIN, 0}, {listener, POLLIN, 0}});
    for (const Client& client : clients) fds.push_back({client.pipe->wait_fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), poll_timeout(clients)) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      if (fds[i + 2].revents != 0) receive(client, buffer);
      if (client.state == State::kOpen && Clock::now() - client.heard >= kIdleLimit) client.state = State::kEnded;
      settle(client, reports);
    }
    std::erase_if(clients, [](const Client& client) { return client.state != State::kOpen; });
    if (fds[1].revents != 0) accept_waiting(*server_, clients);
  }
}

}  // namespace mail_sender

#include "mail_sender/mail_sender.h"

#include <array>
#include <chrono>

namespace mail_sender {
namespace {

namespace pipes = platform::pipes;

// Real time: a client that connects and then sends nothing cannot hold the server up for long.
constexpr std::chrono::seconds kIdleLimit{30};

}  // namespace

platform::DWORD MailSender::start(std::unique_ptr<MailSender>& out, MailObserver observer,
                                  std::function<void(platform::DWORD)> failures) {
  std::unique_ptr<pipes::PipeServer> server;
  if (const platform::DWORD rc = pipes::PipeServer::create(kPipeName, server)) return rc;
  auto stop = platform::Event::create(true, false);
  if (!stop) return platform::kErrorNotEnoughMemory;
  auto sender = std::make_unique<MailSender>(std::move(server), std::move(stop));
  MailSender* self = sender.get();
  sender->thread_ = platform::Thread::start([self, observer = std::move(observer), failures = std::move(failures)] {
    self->Serve(observer, failures);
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

void MailSender::Serve(const MailObserver& observer, const std::function<void(platform::DWORD)>& failures) {
  const std::array<platform::Waitable*, 2> objects{stop_.get(), server_.get()};
  while (platform::wait_any(objects, platform::kInfinite) == platform::kWaitObject0 + 1) {
    std::unique_ptr<pipes::PipeConnection> client;
    while (!stop_->is_set() && server_->accept(client) == platform::kErrorSuccess) {
      Mail mail;
      // A client that stalls or breaks off still leaves what it sent.
      client->read_to_end(mail.bytes, kIdleLimit);
      client.reset();
      if (const platform::DWORD rc = store_mail(mail.bytes, mail.number)) {
        if (failures) failures(rc);
      } else if (observer) {
        observer(mail);
      }
    }
  }
}

}  // namespace mail_sender

#pragma once
// The outside mail sender's stand-in: it serves the sender's pipe and keeps the bytes of each
// connection, exactly as they came, as one mail file hardware/mail/NNNNNN.mail under the machine
// root, numbered from 1 in the order the connections came.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pipes.h"
#include "platform/sync.h"
#include "platform/types.h"

namespace mail_sender {

inline constexpr std::wstring_view kPipeName = L"\\\\.\\pipe\\mailsendersvc\\TamblorDefaultPipeName";

struct Mail {
  unsigned number = 0;
  std::string bytes;  // as received: cp932 text
};

// <machine root>/hardware/mail
std::filesystem::path mail_dir();

// Every stored mail, oldest first; empty when there are none.
std::vector<Mail> load_mails();
std::optional<Mail> load_mail(unsigned number);

// Keeps `bytes` as the next mail (written aside, then renamed into place, so a reader never sees
// half a mail); `number` is set to its number. A system error code.
platform::DWORD store_mail(std::string_view bytes, unsigned& number);

// The server, on a thread of its own, until destroyed. One connection is taken at a time, so the
// mails keep the order in which the clients connected.
class MailSender {
 public:
  using MailObserver = std::function<void(const Mail&)>;

  // kErrorSuccess once the pipe listens; kErrorPipeBusy when another server holds it. `observer`,
  // when given, is told of each mail on the server's thread after it is stored; `failures` of each
  // mail that could not be stored, with the system error code.
  static platform::DWORD start(std::unique_ptr<MailSender>& out, MailObserver observer = {},
                               std::function<void(platform::DWORD)> failures = {});
  MailSender(std::unique_ptr<platform::pipes::PipeServer> server, std::unique_ptr<platform::Event> stop);
  ~MailSender();
  MailSender(const MailSender&) = delete;
  MailSender& operator=(const MailSender&) = delete;

 private:
  void Serve(const MailObserver& observer, const std::function<void(platform::DWORD)>& failures);

  std::unique_ptr<platform::pipes::PipeServer> server_;
  std::unique_ptr<platform::Event> stop_;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace mail_sender

#pragma once
// The outside mail sender's stand-in: it serves the sender's pipe and keeps the bytes of each
// connection, exactly as they came, as one mail (mail_store.h), numbered in the order the
// connections ended.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "mail_sender/mail_store.h"
#include "platform/pipes.h"
#include "platform/sync.h"
#include "platform/types.h"

namespace mail_sender {

inline constexpr std::wstring_view kPipeName = L"\\\\.\\pipe\\mailsendersvc\\TamblorDefaultPipeName";

// A connection that sends more is closed and nothing is kept for it.
inline constexpr std::uint64_t kMaxMailBytes = 1 << 20;

// The server, on a thread of its own, until destroyed. Connections are served side by side, each
// streamed to its file, so a client that stays silent holds up nobody; a client that connected
// after another closed is numbered after it.
class MailSender {
 public:
  // What the server tells its owner, on the server's thread.
  struct Reports {
    std::function<void(const Mail&)> kept;        // each mail once it is stored
    std::function<void(platform::DWORD)> failed;  // each mail that could not be stored: the system error code
    std::function<void()> refused;                // each connection closed for passing kMaxMailBytes
  };

  // kErrorSuccess once the pipe listens; kErrorPipeBusy when another server holds it.
  static platform::DWORD start(std::unique_ptr<MailSender>& out, Reports reports = {});
  MailSender(std::unique_ptr<platform::pipes::PipeServer> server, std::unique_ptr<platform::Event> stop);
  // Ends at once: connections still open are closed and nothing is kept for them.
  ~MailSender();
  MailSender(const MailSender&) = delete;
  MailSender& operator=(const MailSender&) = delete;

 private:
  void Serve(const Reports& reports);

  std::unique_ptr<platform::pipes::PipeServer> server_;
  std::unique_ptr<platform::Event> stop_;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace mail_sender

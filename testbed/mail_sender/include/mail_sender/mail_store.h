#pragma once
// The mails the mail sender's stand-in keeps: one file hardware/mail/NNNNNN.mail under the machine
// root per mail, numbered from 1 (at least six digits, more past 999999), and their reading back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"
#include "platform/types.h"

namespace mail_sender {

struct Mail {
  unsigned number = 0;
  std::string bytes;  // as received: cp932 text
};

// <machine root>/hardware/mail
std::filesystem::path mail_dir();

// Every stored mail, in the order of their numbers; empty when there are none.
std::vector<Mail> load_mails();
std::optional<Mail> load_mail(unsigned number);

// A mail as it arrives: its bytes go straight to a hidden file in mail_dir(), which keep() turns
// into the next numbered mail, so a reader never sees half a mail; removed unless kept.
class IncomingMail {
 public:
  // A system error code when the hidden file cannot be made.
  static platform::DWORD create(std::unique_ptr<IncomingMail>& out);
  IncomingMail(platform::OwnedFd file, std::filesystem::path path);
  ~IncomingMail();
  IncomingMail(const IncomingMail&) = delete;
  IncomingMail& operator=(const IncomingMail&) = delete;

  platform::DWORD append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Places the mail under the number after the highest stored, never over an existing mail (a
  // number taken meanwhile moves it on); `number` is set. A system error code.
  platform::DWORD keep(unsigned& number);

 private:
  platform::OwnedFd file_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  bool kept_ = false;
};

// Keeps `bytes` as the next mail, as IncomingMail does; `number` is set to its number.
platform::DWORD store_mail(std::string_view bytes, unsigned& number);

}  // namespace mail_sender

/*
 * Stores each mail as a numbered file under the machine root and reads the mails back. Lists of
 * numbers come from scanning the directory and accepting only names that mail_file_name would
 * produce, so hidden files still being written are skipped. An IncomingMail writes into an
 * exclusively created hidden file, and keep links that file to the next free number before
 * dropping the hidden name. If keep never succeeds, the destructor removes the hidden file.
 * store_mail runs the same create, append and keep sequence for bytes already in hand.
 */
#include "mail_sender/mail_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/app.h"
#include "platform/errors.h"

namespace mail_sender {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".mail";
constexpr std::size_t kMinimumDigits = 6;

// 12 -> "000012.mail"; 1234567 -> "1234567.mail".
std::string mail_file_name(unsigned number) {
  std::string name = std::to_string(number);
  if (name.size() < kMinimumDigits) name.insert(0, kMinimumDigits - name.size(), '0');
  return name + std::string(kExtension);
}

// The number of a name mail_file_name gives; nothing for any other (the hidden files being
// written, a name padded otherwise).
std::optional<unsigned> mail_number(const fs::path& file) {
  const std::string name = file.filename().string();
  if (!name.ends_with(kExtension)) return std::nullopt;
  const char* end = name.data() + name.size() - kExtension.size();
  unsigned number = 0;
  const auto [stop, error] = std::from_chars(name.data(), end, number);
  // Comparing with mail_file_name(number) refuses other paddings. "12.mail" and "0000012.mail"
  // both parse as 12 but differ from "000012.mail". Zero is refused because numbering starts at 1.
  if (error != std::errc{} || stop != end || number == 0 || mail_file_name(number) != name) return std::nullopt;
  return number;
}

fs::path mail_path(unsigned number) { return mail_dir() / mail_file_name(number); }

std::vector<unsigned> stored_numbers() {
  std::vector<unsigned> numbers;
  std::error_code ec;
  // A missing or unreadable directory leaves the list empty, and iteration stops at the first
  // error.
  for (fs::directory_iterator it(mail_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (const auto number = mail_number(it->path())) numbers.push_back(*number);
  }
  // Sorted so that load_mails returns the mails by number and keep finds the highest number at the
  // back.
  std::ranges::sort(numbers);
  return numbers;
}

std::optional<std::string> read_bytes(const fs::path& file) {
  // Opened in binary mode so the bytes come back exactly as they were received.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Unique within the machine: the process and a count of this process's mails.
fs::path hidden_path() {
  static std::atomic<unsigned> count{0};
  // The pre-increment makes the first count 1.
  return mail_dir() / (".incoming-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
}

}  // namespace

fs::path mail_dir() { return platform::app::machine_root() / "hardware" / "mail"; }

std::vector<Mail> load_mails() {
  std::vector<Mail> mails;
  for (const unsigned number : stored_numbers()) {
    if (auto mail = load_mail(number)) mails.push_back(std::move(*mail));
  }
  return mails;
}

std::optional<Mail> load_mail(unsigned number) {
  auto bytes = read_bytes(mail_path(number));
  if (!bytes) return std::nullopt;
  return Mail{number, std::move(*bytes)};
}

platform::DWORD IncomingMail::create(std::unique_ptr<IncomingMail>& out) {
  std::error_code ec;
  fs::create_directories(mail_dir(), ec);
  if (ec) return platform::error_from_errno(ec.value());
  fs::path path = hidden_path();
  // O_EXCL makes the open fail rather than take over an existing file of the same name.
  platform::OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file) return platform::error_from_errno(errno);
  out = std::make_unique<IncomingMail>(std::move(file), std::move(path));
  return platform::kErrorSuccess;
}

IncomingMail::IncomingMail(platform::OwnedFd file, fs::path path) : file_(std::move(file)), path_(std::move(path)) {}

IncomingMail::~IncomingMail() {
  // After keep, the mail exists only under its numbered name, so there is nothing to remove then.
  if (!kept_) ::unlink(path_.c_str());
}

platform::DWORD IncomingMail::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop sends the rest and retries after EINTR.
    // size_ counts only the bytes actually written.
    const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::error_from_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return platform::kErrorSuccess;
}

platform::DWORD IncomingMail::keep(unsigned& number) {
  const std::vector<unsigned> numbers = stored_numbers();
  // Gaps are not refilled: with mails 1, 2 and 5 stored, the next number is 6. If another writer
  // takes 6 first, link fails with EEXIST and 7 is tried.
  unsigned next = numbers.empty() ? 1 : numbers.back() + 1;
  // A link never replaces an existing name, so a mail stored meanwhile (by another process too)
  // only moves this one on.
  for (; next != 0; ++next) {
    if (::link(path_.c_str(), mail_path(next).c_str()) == 0) {
      ::unlink(path_.c_str());
      kept_ = true;
      number = next;
      return platform::kErrorSuccess;
    }
    if (errno != EEXIST) return platform::error_from_errno(errno);
  }
  // Reached only when next wraps past the largest unsigned value to 0.
  return platform::kErrorNoMoreItems;  // every number is taken
}

platform::DWORD store_mail(std::string_view bytes, unsigned& number) {
  std::unique_ptr<IncomingMail> mail;
  // On any failure, mail is destroyed on return, which removes its hidden file.
  if (const platform::DWORD rc = IncomingMail::create(mail)) return rc;
  if (const platform::DWORD rc = mail->append(bytes)) return rc;
  return mail->keep(number);
}

}  // namespace mail_sender

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "mail_sender/mail_sender.h"
#include "platform/app.h"
#include "platform/errors.h"

namespace mail_sender {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".mail";
constexpr int kNumberDigits = 6;

// "000012.mail" -> 12; nothing for any other name (the files being written start with a dot).
std::optional<unsigned> mail_number(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.size() != kNumberDigits + kExtension.size() || !name.ends_with(kExtension)) return std::nullopt;
  unsigned number = 0;
  const char* end = name.data() + kNumberDigits;
  const auto [stop, error] = std::from_chars(name.data(), end, number);
  if (error != std::errc{} || stop != end || number == 0) return std::nullopt;
  return number;
}

fs::path mail_path(unsigned number) {
  std::string name = std::to_string(number);
  if (name.size() < kNumberDigits) name.insert(0, kNumberDigits - name.size(), '0');
  return mail_dir() / (name + std::string(kExtension));
}

std::vector<unsigned> stored_numbers() {
  std::vector<unsigned> numbers;
  std::error_code ec;
  for (fs::directory_iterator it(mail_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (const auto number = mail_number(it->path())) numbers.push_back(*number);
  }
  std::ranges::sort(numbers);
  return numbers;
}

std::optional<std::string> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

platform::DWORD store_mail(std::string_view bytes, unsigned& number) {
  std::error_code ec;
  fs::create_directories(mail_dir(), ec);
  if (ec) return platform::error_from_errno(ec.value());
  const std::vector<unsigned> numbers = stored_numbers();
  const unsigned next = numbers.empty() ? 1 : numbers.back() + 1;
  const fs::path temp = mail_dir() / (".incoming-" + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      fs::remove(temp, ec);
      return platform::kErrorAccessDenied;
    }
  }
  fs::rename(temp, mail_path(next), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return platform::error_from_errno(ec.value());
  }
  number = next;
  return platform::kErrorSuccess;
}

}  // namespace mail_sender

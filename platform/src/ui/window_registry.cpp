#include "ui/window_registry.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/ui.h"

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

constexpr char kRequestRaise = 'R';

fs::path windows_dir() { return app::machine_dir("run/windows"); }

bool to_address(const fs::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// A connection to a window's socket; empty when nobody listens there.
OwnedFd connect_to(const fs::path& endpoint) {
  sockaddr_un address;
  if (!to_address(endpoint, address)) return {};
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::unique_ptr<WindowRegistration> WindowRegistration::create(std::function<void()> raise) {
  static std::atomic<unsigned> serial{0};
  const fs::path base = windows_dir() / (std::to_string(::getpid()) + "-" + std::to_string(++serial));
  const fs::path endpoint = fs::path(base).concat(".sock");
  sockaddr_un address;
  if (!to_address(endpoint, address)) return nullptr;
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return nullptr;
  ::unlink(endpoint.c_str());  // left by a dead process of the same pid
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 8) != 0)
    return nullptr;
  return std::unique_ptr<WindowRegistration>(new WindowRegistration(base, std::move(fd), std::move(raise)));
}

WindowRegistration::WindowRegistration(fs::path base, OwnedFd socket, std::function<void()> raise)
    : base_(std::move(base)), listener_(std::move(socket), [raise = std::move(raise)](char request) {
        if (request == kRequestRaise) raise();
      }) {}

WindowRegistration::~WindowRegistration() {
  std::error_code ec;
  fs::remove(fs::path(base_).concat(".title"), ec);
  fs::remove(fs::path(base_).concat(".sock"), ec);
}

void WindowRegistration::set_title(std::wstring_view title) {
  const fs::path file = fs::path(base_).concat(".title");
  const fs::path temporary = fs::path(base_).concat(".title-new");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << codepage::wide_to_utf8(title);
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
}

std::optional<ForeignWindow> find_window(std::wstring_view title) {
  const std::string wanted = codepage::wide_to_utf8(title);
  std::vector<fs::path> titles;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(windows_dir(), ec))
    if (entry.path().extension() == ".title") titles.push_back(entry.path());
  std::sort(titles.begin(), titles.end());
  for (const auto& file : titles) {
    if (read_whole(file) != wanted) continue;
    fs::path endpoint = fs::path(file).replace_extension(".sock");
    if (connect_to(endpoint)) return ForeignWindow{std::move(endpoint)};
  }
  return std::nullopt;
}

bool set_foreground_window(const ForeignWindow& window) {
  OwnedFd fd = connect_to(window.endpoint);
  return fd && ::write(fd.get(), &kRequestRaise, 1) == 1;
}

}  // namespace platform::ui

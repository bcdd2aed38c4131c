#include "ui/window_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "files/owner_only.h"
#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/ui.h"

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

constexpr char kRequestRaise = 'R';
// Only the owner (and root) may read a title or connect, whatever the umask.
constexpr std::array<std::string_view, 3> kEntrySuffixes = {".sock", ".title", ".title-new"};

fs::path windows_dir() { return app::machine_root() / "run" / "windows"; }

fs::path entry_file(const fs::path& base, std::string_view suffix) { return fs::path(base).concat(suffix); }

bool to_address(const fs::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// A connection to a window's socket, or the errno of the attempt.
OwnedFd connect_to(const fs::path& endpoint, int flags, int& error) {
  sockaddr_un address;
  error = ENAMETOOLONG;
  if (!to_address(endpoint, address)) return {};
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  error = errno;
  return {};
}

// A connection to a window's socket; empty when nobody listens there.
OwnedFd connect_to(const fs::path& endpoint) {
  int error = 0;
  return connect_to(endpoint, 0, error);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ours(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// The folder, made when missing and narrowed to its owner when it is ours, held open for its lock;
// empty when unusable.
OwnedFd open_windows_dir(fs::path& dir) {
  if (!owner_only::run_folder("windows", dir).ok()) return {};
  return OwnedFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Nobody serves an entry whose socket is gone or refuses connections. Whether its pid lives says
// nothing: pids are reused. A busy window's full backlog (EAGAIN) counts as alive.
bool is_stale(const fs::path& base) {
  int error = 0;
  return !connect_to(entry_file(base, ".sock"), SOCK_NONBLOCK, error) && (error == ECONNREFUSED || error == ENOENT);
}

// Removes our own files of entries left by windows that were killed.
void sweep_stale_entries(const fs::path& dir) {
  std::set<fs::path> bases;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    for (std::string_view suffix : kEntrySuffixes)
      if (name.size() > suffix.size() && name.ends_with(suffix))
        bases.insert(dir / name.substr(0, name.size() - suffix.size()));
  }
  for (const auto& base : bases) {
    if (!is_stale(base)) continue;
    for (std::string_view suffix : kEntrySuffixes)
      if (const fs::path file = entry_file(base, suffix); ours(file)) ::unlink(file.c_str());
  }
}

// Writes `text` to a new file only the owner may open.
bool write_private_file(const fs::path& path, std::string_view text) {
  OwnedFd fd;
  return owner_only::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, fd).ok() &&
         ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::unique_ptr<WindowRegistration> WindowRegistration::create(std::function<void()> raise) {
  static std::atomic<unsigned> serial{0};
  fs::path dir;
  // Locked from the sweep until our socket listens, so no other window's sweep takes a socket that
  // is bound but not listening yet for a dead one. The lock goes with the descriptor.
  const OwnedFd folder = open_windows_dir(dir);
  if (!folder || ::flock(folder.get(), LOCK_EX) != 0) return nullptr;
  sweep_stale_entries(dir);

  const fs::path base = dir / (std::to_string(::getpid()) + "-" + std::to_string(++serial));
  const fs::path endpoint = entry_file(base, ".sock");
  sockaddr_un address;
  if (!to_address(endpoint, address)) return nullptr;
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return nullptr;
  // bind's mode went through the umask.
  if (::chmod(endpoint.c_str(), owner_only::kFileMode) != 0 || ::listen(fd.get(), 8) != 0) {
    ::unlink(endpoint.c_str());
    return nullptr;
  }
  return std::unique_ptr<WindowRegistration>(new WindowRegistration(base, std::move(fd), std::move(raise)));
}

WindowRegistration::WindowRegistration(fs::path base, OwnedFd socket, std::function<void()> raise)
    : base_(std::move(base)), listener_(std::move(socket), [raise = std::move(raise)](char request) {
        if (request == kRequestRaise) raise();
      }) {}

WindowRegistration::~WindowRegistration() {
  std::error_code ec;
  fs::remove(entry_file(base_, ".title"), ec);
  fs::remove(entry_file(base_, ".sock"), ec);
}

void WindowRegistration::set_title(std::wstring_view title) {
  const fs::path temporary = entry_file(base_, ".title-new");
  if (!write_private_file(temporary, codepage::wide_to_utf8(title))) return;
  std::error_code ec;
  fs::rename(temporary, entry_file(base_, ".title"), ec);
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

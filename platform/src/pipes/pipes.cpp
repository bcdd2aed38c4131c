/*
 * Maps backslash pipe paths onto Unix-domain stream sockets in the machine root's run/pipe folder.
 * socket_path checks a name and converts it; open_for_writing connects and wraps the socket in a
 * write-only ClientEnd device. PipeServer::create takes an exclusive flock on a sibling ".lock"
 * file before binding, so only one server can hold a name, and its destructor unlinks the socket.
 * PipeConnection reads an accepted socket either to end of stream or as much as is waiting.
 */
#include "platform/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <system_error>

#include "files/owner_only.h"
#include "platform/app.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace platform::pipes {
namespace {

namespace fs = std::filesystem;

constexpr std::wstring_view kPipeFolder = L"pipe\\";

// Compares one wide character at a time after towlower, so "PIPE\" matches kPipeFolder; any text
// after the prefix is allowed.
bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

bool to_address(const fs::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  // sun_path must also hold the terminating zero, so a path of exactly sizeof sun_path bytes is
  // refused.
  if (text.size() >= sizeof addr.sun_path) return false;
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

class ClientEnd final : public devices::Device {
 public:
  explicit ClientEnd(OwnedFd fd) : fd_(std::move(fd)) {}

  DWORD write(std::span<const BYTE> data, DWORD& written) override {
    written = 0;
    // send may take only part of the span, so the loop continues from `written`; on failure
    // `written` keeps the count already sent.
    while (written < data.size()) {
      // MSG_NOSIGNAL: a server that went away must fail the write, not end the process.
      const ssize_t n = ::send(fd_.get(), data.data() + written, data.size() - written, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A peer that has closed its end reports kErrorNoData instead of a translated errno.
        return (errno == EPIPE || errno == ECONNRESET) ? kErrorNoData : error_from_errno(errno);
      }
      written += static_cast<DWORD>(n);
    }
    return kErrorSuccess;
  }

 private:
  OwnedFd fd_;
};

}  // namespace

DWORD socket_path(std::wstring_view pipe_path, fs::path& out) {
  // Accepts only a local prefix: two backslashes, '.' or '?', then a backslash, as in
  // \\.\pipe\Log; size > 4 guarantees that index 3 exists.
  const bool local = pipe_path.size() > 4 && pipe_path.substr(0, 2) == L"\\\\" &&
                     (pipe_path[2] == L'.' || pipe_path[2] == L'?') && pipe_path[3] == L'\\';
  if (!local || !starts_with_ignoring_case(pipe_path.substr(4), kPipeFolder)) return kErrorInvalidName;
  std::wstring name(pipe_path.substr(4 + kPipeFolder.size()));
  if (name.empty()) return kErrorInvalidName;
  // Lower-casing first makes names that differ only in case reach the same socket file.
  codepage::lower_wide_in_place(name);
  fs::path path = app::machine_root() / "run/pipe" / object_file_name(codepage::wide_to_utf8(name));
  sockaddr_un addr;
  // Building the address here refuses names whose socket path would not fit, before any caller
  // binds or connects.
  if (!to_address(path, addr)) return kErrorInvalidName;
  out = std::move(path);
  return kErrorSuccess;
}

DWORD open_for_writing(std::wstring_view pipe_path, std::unique_ptr<devices::Device>& out) {
  fs::path path;
  if (const DWORD rc = socket_path(pipe_path, path)) return rc;
  sockaddr_un addr;
  // The result is ignored because socket_path has already proved that the path fits.
  to_address(path, addr);
  // Non-blocking while connecting, so a server with a full backlog answers "busy" at once.
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return error_from_errno(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A missing socket file and one with no listener both mean the pipe does not exist; EAGAIN
    // from a non-blocking Unix connect means the listen backlog is full.
    switch (errno) {
      case ENOENT:
      case ECONNREFUSED:
        return kErrorFileNotFound;
      case EAGAIN:
        return kErrorPipeBusy;
      default:
        return error_from_errno(errno);
    }
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Blocking is restored after connecting, so ClientEnd::write waits for buffer space instead of
  // failing with EAGAIN.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return error_from_errno(errno);
  out = std::make_unique<ClientEnd>(std::move(fd));
  return kErrorSuccess;
}

DWORD open_for_writing_ansi(std::string_view pipe_path_cp932, std::unique_ptr<devices::Device>& out) {
  return pipes::open_for_writing(codepage::ansi_to_wide(pipe_path_cp932), out);
}

DWORD PipeConnection::read_to_end(std::string& bytes, std::chrono::milliseconds idle_limit) {
  char buffer[4096];
  for (;;) {
    pollfd pfd{fd_.get(), POLLIN, 0};
    // idle_limit bounds each wait for more data, not the whole read; on a timeout the bytes
    // already appended stay in `bytes`.
    const int ready = ::poll(&pfd, 1, static_cast<int>(idle_limit.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno);
    }
    if (ready == 0) return kErrorSemTimeout;
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno);
    }
    // A zero-byte read is end of stream: the writer closed its end, so everything it sent is now
    // in `bytes`.
    if (n == 0) return kErrorSuccess;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

DWORD PipeConnection::read_available(std::span<char> buffer, std::size_t& got) {
  got = 0;
  // An empty buffer is refused because recv would then return 0, which would be mistaken for a
  // closed peer.
  if (buffer.empty()) return kErrorInsufficientBuffer;
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return kErrorSuccess;
    }
    if (n == 0) return kErrorBrokenPipe;
    if (errno == EINTR) continue;
    // No pending data counts as success with got left at 0.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kErrorSuccess;
    return errno == ECONNRESET ? kErrorBrokenPipe : error_from_errno(errno);
  }
}

DWORD PipeServer::create(std::wstring_view pipe_path, std::unique_ptr<PipeServer>& out) {
  fs::path path;
  if (const DWORD rc = socket_path(pipe_path, path)) return rc;
  // The folder, the lock and the socket open to the server's user alone: nobody else can hold the
  // name or take its connections.
  fs::path folder;
  if (const auto result = owner_only::run_folder("pipe", folder); !result.ok()) return result.error;
  // Encoded names hold no '.', so the lock file can never be taken for a pipe.
  OwnedFd lock;
  if (const auto result = owner_only::open_file(path.string() + ".lock", O_RDWR | O_CREAT, lock); !result.ok())
    return result.error;
  // LOCK_NB makes a second server fail at once with kErrorPipeBusy; the lock fd is kept inside the
  // PipeServer, so the name stays claimed for that server's whole life.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? kErrorPipeBusy : error_from_errno(errno);
  // Holding the lock, any socket there was left by a server that died.
  ::unlink(path.c_str());
  sockaddr_un addr;
  to_address(path, addr);
  OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return error_from_errno(errno);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), owner_only::kFileMode) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
    // errno is read before unlink can change it; the socket file is removed so no half-made
    // endpoint stays behind.
    const DWORD rc = error_from_errno(errno);
    ::unlink(path.c_str());
    return rc;
  }
  out = std::make_unique<PipeServer>(std::move(listener), std::move(lock), std::move(path));
  return kErrorSuccess;
}

PipeServer::PipeServer(OwnedFd listener, OwnedFd lock, fs::path socket)
    : listener_(std::move(listener)), lock_(std::move(lock)), socket_(std::move(socket)) {}

PipeServer::~PipeServer() {
  ::unlink(socket_.c_str());
}

DWORD PipeServer::accept(std::unique_ptr<PipeConnection>& out) {
  for (;;) {
    // The listener is non-blocking, so with no client waiting accept4 fails with EAGAIN and the
    // call returns kErrorPipeListening instead of blocking.
    OwnedFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd) {
      out = std::make_unique<PipeConnection>(std::move(fd));
      return kErrorSuccess;
    }
    // ECONNABORTED means a queued client gave up before it was accepted; the loop moves on to the
    // next one.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? kErrorPipeListening : error_from_errno(errno);
  }
}

}  // namespace platform::pipes

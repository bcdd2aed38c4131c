#pragma once
// Named pipes of the local pipe namespace ("\\.\pipe\NAME") on Unix stream sockets under
// run/pipe/: the write-only client the suite opens like a file, and the server end stand-ins use.

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/devices.h"
#include "platform/sync.h"
#include "platform/types.h"

namespace platform::pipes {

inline constexpr DWORD kErrorBrokenPipe = 109;     // the client has closed its end, all it sent read
inline constexpr DWORD kErrorSemTimeout = 121;    // a read waited too long
inline constexpr DWORD kErrorPipeBusy = 231;       // no room for another client
inline constexpr DWORD kErrorNoData = 232;         // the other end has closed the pipe
inline constexpr DWORD kErrorPipeListening = 536;  // a server waits, no client has come

// "\\.\pipe\NAME" -> <machine root>/run/pipe/<NAME>, NAME lower-cased (pipe names ignore case) and
// written as one file name by object_file_name, so no name reaches outside run/pipe/. "\\?\" stands
// for "\\.\" and "pipe" matches in any case. kErrorInvalidName for a path outside the pipe
// namespace, an empty NAME, or a socket path too long for a socket address.
DWORD socket_path(std::wstring_view pipe_path, std::filesystem::path& out);

// Opens an existing pipe for writing, as an open with write access and "open existing" does. Never
// waits: kErrorFileNotFound when no server listens, kErrorPipeBusy when it has no room for another
// client. Writes are synchronous and whole; a write after the server has gone gives kErrorNoData.
DWORD open_for_writing(std::wstring_view pipe_path, std::unique_ptr<devices::Device>& out);
DWORD open_for_writing_ansi(std::string_view pipe_path_cp932, std::unique_ptr<devices::Device>& out);

// One client's connection, as the server sees it; closed when destroyed. It is signalled (as a
// Waitable) while bytes or the client's close wait to be read.
class PipeConnection final : public Waitable {
 public:
  explicit PipeConnection(OwnedFd fd) : fd_(std::move(fd)) {}
  // Appends everything the client writes to `bytes` until it closes its end: kErrorSuccess. When the
  // client sends nothing for `idle_limit` (real time, so a stuck client cannot hold a server up
  // whatever the time scale) it gives kErrorSemTimeout, keeping what came; another failure gives
  // its system error code.
  DWORD read_to_end(std::string& bytes, std::chrono::milliseconds idle_limit);
  // Reads what has already come into `buffer`, never waiting: kErrorSuccess with `got` bytes (0
  // when nothing waits now), kErrorBrokenPipe once the client has closed its end and everything it
  // sent is read, kErrorInsufficientBuffer for an empty buffer, else a system error code.
  DWORD read_available(std::span<char> buffer, std::size_t& got);

  int wait_fd() const override { return fd_.get(); }
  bool acquire_after_wait() override { return true; }

 private:
  OwnedFd fd_;
};

// The server end of one pipe name. It is signalled (as a Waitable) while a client waits to be
// accepted. One server per name: the name is held with a lock under run/pipe/ for the server's life.
// run/pipe/, the lock and the socket open to the server's user alone (and root).
class PipeServer final : public Waitable {
 public:
  // Listens on `pipe_path`, replacing a socket a dead server left behind; kErrorPipeBusy when a
  // live server holds the name; kErrorAccessDenied when another user owns the folder or the lock.
  static DWORD create(std::wstring_view pipe_path, std::unique_ptr<PipeServer>& out);
  PipeServer(OwnedFd listener, OwnedFd lock, std::filesystem::path socket);
  ~PipeServer() override;  // stops listening and removes the socket
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // The next waiting client, in the order they came; kErrorPipeListening when none waits now.
  DWORD accept(std::unique_ptr<PipeConnection>& out);

  int wait_fd() const override { return listener_.get(); }
  bool acquire_after_wait() override { return true; }

 private:
  OwnedFd listener_;
  OwnedFd lock_;
  std::filesystem::path socket_;
};

}  // namespace platform::pipes

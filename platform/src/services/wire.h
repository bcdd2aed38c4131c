#pragma once
// The service manager's wire format on run/scm.sock: each message is a little-endian 32-bit length
// and that many bytes of 32-bit numbers and length-prefixed UTF-8 strings, starting with an Op.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"
#include "platform/sync.h"

namespace platform::services::wire {

inline constexpr std::uint32_t kMaxMessage = 1u << 20;

enum class Op : std::uint32_t {
  // The first message of a connection says who connects.
  kHelloClient = 1,      // access -> error
  kHelloDispatcher = 2,  // name, token -> error, argv
  // Client requests; every answer starts with an error code.
  kOpenService = 10,     // name, access -> handle id, name
  kCreateService = 11,   // config, access -> handle id, name
  kCloseService = 12,    // handle id
  kDeleteService = 13,   // handle id
  kSetDescription = 14,  // handle id, text
  kStartService = 15,    // handle id, args
  kControlService = 16,  // handle id, code, event type -> status
  kQueryStatus = 17,     // handle id -> status, process id
  kQueryConfig = 18,     // handle id -> config
  kListServices = 19,    // -> count, (config, status)...
  kShutdown = 20,        // -> error; the connection closes once the manager has shut down
  // Dispatcher to manager; not answered.
  kRegisterHandler = 30,
  kReportStatus = 31,  // status
  kRegisterDeviceNotification = 32,
  kUnregisterDeviceNotification = 33,
  kControlReply = 34,  // sequence, handler result
  // Manager to dispatcher.
  kControl = 40,  // sequence, code, event type
};

// The one message the manager sends a client unasked, just before it closes a connection that was
// idle too long: the client may connect again.
inline constexpr std::uint32_t kIdleClose = 0x454C4449;  // "IDLE"

class Writer {
 public:
  explicit Writer(Op op) { u32(static_cast<std::uint32_t>(op)); }
  Writer() = default;
  Writer& u32(std::uint32_t value);
  Writer& str(std::string_view text);
  Writer& strings(const std::vector<std::string>& list);
  Writer& status(const ServiceStatus& status);
  Writer& config(const ServiceConfig& config);
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// Reads fields in order; any read past the end or of an impossible length makes it fail for good.
class Reader {
 public:
  explicit Reader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  std::uint32_t u32();
  std::string str();
  std::vector<std::string> strings();
  ServiceStatus status();
  ServiceConfig config();
  // Every field read and nothing left over.
  bool complete() const { return ok_ && pos_ == bytes_.size(); }
  bool ok() const { return ok_; }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Whole-message transfer on a stream socket.
enum class Received {
  kMessage,
  kClosed,   // the connection ended (or failed) between messages
  kTooLong,  // the length is over kMaxMessage; nothing more was read
  kIdle,     // no byte came within `idle_ms`
  kPartial,  // the connection ended, or `frame_ms` passed, part-way through a message
};
bool send_message(int fd, const Writer& message);
// Reads the next message. `idle_ms` bounds the wait for its first byte and `frame_ms` the time from
// its first byte to its last, in real milliseconds (-1: no bound).
Received receive_message(int fd, std::vector<unsigned char>& out, int idle_ms = -1, int frame_ms = -1);

std::filesystem::path socket_path();
std::filesystem::path lock_path();

// Connects to the manager of the current machine root: kErrorServiceManagerUnavailable when none
// listens, kErrorAccessDenied when the socket may not be reached.
DWORD connect_manager(OwnedFd& out);

// A connected socket shared by the threads that write to it.
class Socket {
 public:
  explicit Socket(OwnedFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  bool send(const Writer& message);
  // Wakes whoever reads or writes it; the descriptor stays open until the last owner goes.
  void shut_down();

 private:
  OwnedFd fd_;
  std::mutex write_mutex_;
};

// Adapts a descriptor to wait_any: signalled while readable.
class ReadableFd final : public Waitable {
 public:
  explicit ReadableFd(int fd) : fd_(fd) {}
  int wait_fd() const override { return fd_; }
  bool acquire_after_wait() override { return true; }

 private:
  int fd_;
};

}  // namespace platform::services::wire

/*
 * Implements the framed message format: Writer appends little-endian 32-bit numbers and
 * length-prefixed strings, and Reader takes them back in the same order, failing for good on the
 * first short or impossible field. send_message puts the body's 4-byte length in front, and
 * receive_message reads exactly one such frame, first the header, then the body, under separate
 * bounds for the wait before the first byte and for the whole frame. Socket serialises writers on
 * one descriptor, and connect_manager opens the Unix socket under the machine root.
 */
#include "services/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/app.h"
#include "platform/byte_order.h"

namespace platform::services::wire {
namespace {

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Waits until `fd` is readable (or has ended): 1, 0 when `timeout_ms` (>= 0) passed first, -1 on failure.
int wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // The deadline is fixed once, so retries after EINTR do not extend the total wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    // -1 makes poll wait without bound when timeout_ms is negative.
    int left = -1;
    if (timeout_ms >= 0) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      left = static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0));
    }
    const int rc = ::poll(&p, 1, left);
    // A hang-up or error also counts as readable; the following recv reports it.
    if (rc > 0) return 1;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
  out.resize(out.size() + sizeof value);
  byte_order::store_le(out.data() + out.size() - sizeof value, value, sizeof value);
}

std::uint32_t get_u32(const unsigned char* p) { return static_cast<std::uint32_t>(byte_order::load_le(p, 4)); }

}  // namespace

Writer& Writer::u32(std::uint32_t value) {
  put_u32(bytes_, value);
  return *this;
}

Writer& Writer::str(std::string_view text) {
  // No terminator is sent: "ab" becomes 02 00 00 00 followed by the two bytes.
  u32(static_cast<std::uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

Writer& Writer::strings(const std::vector<std::string>& list) {
  u32(static_cast<std::uint32_t>(list.size()));
  for (const auto& s : list) str(s);
  return *this;
}

Writer& Writer::status(const ServiceStatus& s) {
  // Seven numbers in this order; Reader::status reads them in the same order.
  return u32(s.service_type)
      .u32(s.current_state)
      .u32(s.controls_accepted)
      .u32(s.win32_exit_code)
      .u32(s.service_specific_exit_code)
      .u32(s.check_point)
      .u32(s.wait_hint);
}

Writer& Writer::config(const ServiceConfig& c) {
  // Field order must match Reader::config; the flag travels as 0 or 1.
  return str(c.name)
      .str(c.display_name)
      .str(c.description)
      .str(c.image_path)
      .str(c.account)
      .u32(c.service_type)
      .u32(c.start_type)
      .u32(c.error_control)
      .u32(c.marked_for_delete ? 1 : 0);
}

std::uint32_t Reader::u32() {
  // Once a read has failed, every later read returns 0 or empty without looking at the bytes.
  if (!ok_ || bytes_.size() - pos_ < 4) {
    ok_ = false;
    return 0;
  }
  std::uint32_t value = get_u32(bytes_.data() + pos_);
  pos_ += 4;
  return value;
}

std::string Reader::str() {
  std::uint32_t size = u32();
  if (!ok_ || bytes_.size() - pos_ < size) {
    ok_ = false;
    return {};
  }
  std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
  pos_ += size;
  return text;
}

std::vector<std::string> Reader::strings() {
  std::uint32_t count = u32();
  // Each string takes at least its 4-byte length: a larger count cannot be genuine.
  if (!ok_ || count > (bytes_.size() - pos_) / 4) {
    ok_ = false;
    return {};
  }
  std::vector<std::string> list;
  // The check above bounds count by the bytes left, so a forged count cannot force a huge
  // reservation.
  list.reserve(count);
  for (std::uint32_t i = 0; i < count && ok_; ++i) list.push_back(str());
  return list;
}

ServiceStatus Reader::status() {
  // After a failure the fields hold 0; callers find out through ok() or complete().
  ServiceStatus s;
  s.service_type = u32();
  s.current_state = u32();
  s.controls_accepted = u32();
  s.win32_exit_code = u32();
  s.service_specific_exit_code = u32();
  s.check_point = u32();
  s.wait_hint = u32();
  return s;
}

ServiceConfig Reader::config() {
  ServiceConfig c;
  c.name = str();
  c.display_name = str();
  c.description = str();
  c.image_path = str();
  c.account = str();
  c.service_type = u32();
  c.start_type = u32();
  c.error_control = u32();
  // Any nonzero value reads as true.
  c.marked_for_delete = u32() != 0;
  return c;
}

bool send_message(int fd, const Writer& message) {
  const auto& body = message.bytes();
  // An oversized body is refused before any byte is sent, so the peer never sees a frame it would
  // reject as kTooLong.
  if (body.size() > kMaxMessage) return false;
  std::vector<unsigned char> frame;
  frame.reserve(body.size() + 4);
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return write_all(fd, frame.data(), frame.size());
}

Received receive_message(int fd, std::vector<unsigned char>& out, int idle_ms, int frame_ms) {
  using Clock = std::chrono::steady_clock;
  unsigned char header[4];
  std::size_t got = 0;  // bytes of the message read, its length included
  std::size_t size = 0;
  std::optional<Clock::time_point> frame_deadline;
  for (;;) {
    // Done once the header and size body bytes are in; an empty body finishes right after the 4
    // header bytes.
    if (got >= sizeof header && got == sizeof header + size) return Received::kMessage;
    // idle_ms only bounds the wait for the first byte; mid-message without frame_ms the timeout is
    // -1 and recv blocks directly.
    int timeout = got == 0 ? idle_ms : -1;
    if (frame_deadline) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(*frame_deadline - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0));
    }
    if (timeout >= 0) {
      const int ready = wait_readable(fd, timeout);
      // Running out of time before any byte is idle; running out part-way is a partial message.
      if (ready == 0) return got == 0 ? Received::kIdle : Received::kPartial;
      if (ready < 0) return Received::kClosed;
    }
    unsigned char* into = got < sizeof header ? header + got : out.data() + (got - sizeof header);
    // want never reaches past this message, so bytes of the next message stay in the socket.
    const std::size_t want = got < sizeof header ? sizeof header - got : sizeof header + size - got;
    const ssize_t n = ::recv(fd, into, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Received::kClosed;
    if (n == 0) return got == 0 ? Received::kClosed : Received::kPartial;
    // The frame deadline starts at the first byte received, not when the call began.
    if (got == 0 && frame_ms >= 0) frame_deadline = Clock::now() + std::chrono::milliseconds(frame_ms);
    got += static_cast<std::size_t>(n);
    if (got == sizeof header) {
      size = get_u32(header);
      // The length is checked before out is resized, so an oversized header allocates nothing.
      if (size > kMaxMessage) return Received::kTooLong;
      out.resize(size);
    }
  }
}

bool Socket::send(const Writer& message) {
  // The lock covers the whole frame, so messages from different threads never interleave.
  std::lock_guard lock(write_mutex_);
  return send_message(fd_.get(), message);
}

// shutdown wakes blocked readers and writers without closing, so other owners keep a valid
// descriptor.
void Socket::shut_down() { ::shutdown(fd_.get(), SHUT_RDWR); }

std::filesystem::path socket_path() { return app::machine_root() / "run" / "scm.sock"; }
std::filesystem::path lock_path() { return app::machine_root() / "run" / "scm.lock"; }

DWORD connect_manager(OwnedFd& out) {
  const std::string path = socket_path().string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path of exactly its size or longer is
  // refused.
  if (path.size() >= sizeof addr.sun_path) return kErrorServiceManagerUnavailable;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return kErrorServiceManagerUnavailable;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  // Permission errors become kErrorAccessDenied; any other failure, such as no listener, is
  // unavailable.
  if (rc < 0) return errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorServiceManagerUnavailable;
  out = std::move(fd);
  return kErrorSuccess;
}

}  // namespace platform::services::wire

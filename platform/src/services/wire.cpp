#include "services/wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app.h"
#include "platform/byte_order.h"

namespace platform::services::wire {
namespace {

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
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

bool read_all(int fd, unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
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
  return u32(s.service_type)
      .u32(s.current_state)
      .u32(s.controls_accepted)
      .u32(s.win32_exit_code)
      .u32(s.service_specific_exit_code)
      .u32(s.check_point)
      .u32(s.wait_hint);
}

Writer& Writer::config(const ServiceConfig& c) {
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
  list.reserve(count);
  for (std::uint32_t i = 0; i < count && ok_; ++i) list.push_back(str());
  return list;
}

ServiceStatus Reader::status() {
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
  c.marked_for_delete = u32() != 0;
  return c;
}

bool send_message(int fd, const Writer& message) {
  const auto& body = message.bytes();
  if (body.size() > kMaxMessage) return false;
  std::vector<unsigned char> frame;
  frame.reserve(body.size() + 4);
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return write_all(fd, frame.data(), frame.size());
}

Received receive_message(int fd, std::vector<unsigned char>& out) {
  unsigned char header[4];
  if (!read_all(fd, header, sizeof header)) return Received::kClosed;
  std::uint32_t size = get_u32(header);
  if (size > kMaxMessage) return Received::kTooLong;
  out.resize(size);
  if (size > 0 && !read_all(fd, out.data(), size)) return Received::kClosed;
  return Received::kMessage;
}

bool Socket::send(const Writer& message) {
  std::lock_guard lock(write_mutex_);
  return send_message(fd_.get(), message);
}

void Socket::shut_down() { ::shutdown(fd_.get(), SHUT_RDWR); }

std::filesystem::path socket_path() { return app::machine_root() / "run" / "scm.sock"; }
std::filesystem::path lock_path() { return app::machine_root() / "run" / "scm.lock"; }

DWORD connect_manager(OwnedFd& out) {
  const std::string path = socket_path().string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return kErrorServiceManagerUnavailable;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return kErrorServiceManagerUnavailable;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorServiceManagerUnavailable;
  out = std::move(fd);
  return kErrorSuccess;
}

}  // namespace platform::services::wire

#include "platform/sync.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include "files/owner_only.h"
#include "platform/app.h"
#include "platform/errors.h"
#include "platform/time.h"

namespace platform {
namespace {

constexpr std::string_view kFifoSuffix = ".event";
constexpr std::string_view kStateSuffix = ".event-state";
constexpr std::string_view kMutexSuffix = ".lock";
constexpr char kManualMode = 'M';
constexpr char kAutoMode = 'A';

template <typename T>
T fail_with(T result, DWORD error) {
  set_last_error(error);
  return result;
}

template <typename T>
T fail_with_errno(T result, int err) {
  return fail_with(result, error_from_errno(err));
}

bool is_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Empties the descriptor; true when there was a signal to take.
bool drain(int fd) {
  std::array<char, 64> buffer;  // an eventfd needs at least 8 bytes
  bool took = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      took = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return took;
  }
}

// Open-file-description locks: tied to this descriptor alone, dropped when it closes or the
// process dies, and a read lock can be turned into a write lock (and back) atomically.
// Returns 0 or the errno; a conflict is EAGAIN or EACCES.
int lock_state(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool is_conflict(int err) { return err == EAGAIN || err == EACCES; }

// A named object's file in run/objects/, open to its owner alone: whoever else could open it could
// hold, drain or forge the object. A system error code.
DWORD open_object_file(std::string_view name, std::string_view suffix, int flags, OwnedFd& out) {
  std::filesystem::path folder;
  if (const auto result = owner_only::run_folder("objects", folder); !result.ok()) return result.error;
  return owner_only::open_file(named_object_path(name, suffix), flags, out).error;
}

DWORD open_fifo(std::string_view name, OwnedFd& out) {
  // O_RDWR: the open never waits for a peer, and the holder is always a writer, so a signal stays put.
  return open_object_file(name, kFifoSuffix, O_RDWR | O_NONBLOCK, out);
}

// Under the write lock no other holder exists, so whatever is on disk is stale: start afresh.
std::unique_ptr<Event> make_fresh(std::string_view name, OwnedFd state, bool manual_reset, bool initially_set) {
  const std::string fifo_path = named_object_path(name, kFifoSuffix);
  if (::unlink(fifo_path.c_str()) != 0 && errno != ENOENT) return fail_with_errno(nullptr, errno);
  if (const auto made = owner_only::make_fifo(fifo_path); !made.ok()) return fail_with(nullptr, made.error);
  OwnedFd fifo;
  if (const DWORD rc = open_fifo(name, fifo)) return fail_with(nullptr, rc);
  const char mode = manual_reset ? kManualMode : kAutoMode;
  if (::pwrite(state.get(), &mode, 1, 0) != 1) return fail_with_errno(nullptr, errno);
  if (const int err = lock_state(state.get(), F_RDLCK, false)) return fail_with_errno(nullptr, err);
  auto event = std::make_unique<Event>(std::move(fifo), std::move(state), manual_reset);
  if (initially_set && !event->set()) return nullptr;
  set_last_error(kErrorSuccess);
  return event;
}

// Holding the read lock of a live event: join it with the creator's reset mode.
std::unique_ptr<Event> open_live(std::string_view name, OwnedFd state) {
  char mode = kManualMode;
  if (::pread(state.get(), &mode, 1, 0) < 0) return fail_with_errno(nullptr, errno);
  OwnedFd fifo;
  if (const DWORD rc = open_fifo(name, fifo)) return fail_with(nullptr, rc);
  return std::make_unique<Event>(std::move(fifo), std::move(state), mode == kManualMode);
}

timespec to_timespec(std::chrono::nanoseconds ns) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ns);
  return timespec{static_cast<time_t>(secs.count()), static_cast<long>((ns - secs).count())};
}

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int OwnedFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string object_file_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool safe = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '_' || byte == '-';
    if (safe) {
      file += c;
    } else {
      file += '%';
      file += kHex[byte >> 4];
      file += kHex[byte & 0xF];
    }
  }
  return file;
}

std::string named_object_path(std::string_view name, std::string_view suffix) {
  return (app::machine_root() / "run/objects" / (object_file_name(name) + std::string(suffix))).string();
}

Event::Event(OwnedFd fd, OwnedFd state, bool manual_reset)
    : fd_(std::move(fd)), state_(std::move(state)), manual_reset_(manual_reset) {}

std::unique_ptr<Event> Event::create(bool manual_reset, bool initially_set) {
  OwnedFd fd(::eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd) return fail_with_errno(nullptr, errno);
  return std::make_unique<Event>(std::move(fd), OwnedFd{}, manual_reset);
}

std::unique_ptr<Event> Event::create_named(std::string_view name, bool manual_reset, bool initially_set) {
  OwnedFd state;
  if (const DWORD rc = open_object_file(name, kStateSuffix, O_RDWR | O_CREAT, state)) return fail_with(nullptr, rc);

  int err = lock_state(state.get(), F_WRLCK, false);
  if (err == 0) return make_fresh(name, std::move(state), manual_reset, initially_set);
  if (!is_conflict(err)) return fail_with_errno(nullptr, err);
  // Someone holds it, or is still making it: wait until it is made, then look again in case the
  // holders went away meanwhile.
  if ((err = lock_state(state.get(), F_RDLCK, true))) return fail_with_errno(nullptr, err);
  err = lock_state(state.get(), F_WRLCK, false);
  if (err == 0) return make_fresh(name, std::move(state), manual_reset, initially_set);
  if (!is_conflict(err)) return fail_with_errno(nullptr, err);

  auto event = open_live(name, std::move(state));
  if (event) set_last_error(kErrorAlreadyExists);
  return event;
}

std::unique_ptr<Event> Event::open_named(std::string_view name) {
  OwnedFd state;
  if (const DWORD rc = open_object_file(name, kStateSuffix, O_RDWR, state)) return fail_with(nullptr, rc);
  if (const int err = lock_state(state.get(), F_RDLCK, true)) return fail_with_errno(nullptr, err);
  const int err = lock_state(state.get(), F_WRLCK, false);
  if (err == 0) return fail_with_errno(nullptr, ENOENT);  // only a stale file: nobody holds it
  if (!is_conflict(err)) return fail_with_errno(nullptr, err);
  return open_live(name, std::move(state));
}

bool Event::set() {
  const std::uint64_t one = 1;
  // An eventfd takes the 8-byte count; a FIFO takes the first byte of it.
  const std::size_t size = state_ ? 1 : sizeof one;
  for (;;) {
    if (::write(fd_.get(), &one, size) == static_cast<ssize_t>(size)) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;  // full of signals: signalled already
    return fail_with_errno(false, errno);
  }
}

bool Event::reset() {
  drain(fd_.get());
  return true;
}

bool Event::is_set() const { return is_readable(fd_.get()); }

DWORD Event::wait(DWORD timeout_ms) {
  Waitable* self = this;
  return wait_any(std::span<Waitable* const>(&self, 1), timeout_ms);
}

bool Event::acquire_after_wait() { return manual_reset_ || drain(fd_.get()); }

DWORD wait_any(std::span<Waitable* const> objects, DWORD timeout_ms) {
  if (objects.empty()) return fail_with_errno(kWaitFailed, EINVAL);
  std::vector<pollfd> fds;
  fds.reserve(objects.size());
  for (Waitable* object : objects) {
    if (!object || object->wait_fd() < 0) return fail_with_errno(kWaitFailed, EBADF);
    fds.push_back(pollfd{object->wait_fd(), POLLIN, 0});
  }

  const std::uint64_t deadline = time::deadline_after(timeout_ms);
  for (;;) {
    const bool unlimited = deadline == time::kNoDeadline;
    const auto slice = unlimited ? std::chrono::nanoseconds::zero() : time::clock().real_slice_until(deadline);
    const timespec ts = to_timespec(slice);
    const int ready = ::ppoll(fds.data(), fds.size(), unlimited ? nullptr : &ts, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail_with_errno(kWaitFailed, errno);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLNVAL) return fail_with_errno(kWaitFailed, EBADF);
      if ((fds[i].revents & POLLIN) && objects[i]->acquire_after_wait()) return kWaitObject0 + static_cast<DWORD>(i);
    }
    if (!unlimited && ready == 0 && slice == std::chrono::nanoseconds::zero()) return kWaitTimeout;
  }
}

std::unique_ptr<NamedMutex> NamedMutex::create(std::string_view name, bool& already_exists) {
  already_exists = false;
  OwnedFd fd;
  if (const DWORD rc = open_object_file(name, kMutexSuffix, O_RDWR | O_CREAT, fd)) return fail_with(nullptr, rc);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    set_last_error(kErrorSuccess);
    return std::make_unique<NamedMutex>(std::move(fd), true);
  }
  if (errno != EWOULDBLOCK) return fail_with_errno(nullptr, errno);
  already_exists = true;
  set_last_error(kErrorAlreadyExists);
  return std::make_unique<NamedMutex>(std::move(fd), false);
}

struct Thread::State {
  std::unique_ptr<Event> done;
  std::atomic<DWORD> exit_code{kStillActive};
};

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
  if (!thread_.joinable()) return;
  // The body may outlive this object: it keeps the shared state alive by itself.
  if (finished()) thread_.join();
  else thread_.detach();
}

std::unique_ptr<Thread> Thread::start(std::function<DWORD()> body) {
  auto done = Event::create(true, false);
  if (!done) return nullptr;
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  auto thread = std::make_unique<Thread>(state);
  try {
    thread->thread_ = std::thread([state, body = std::move(body)] {
      state->exit_code = body();
      state->done->set();
    });
  } catch (const std::system_error& e) {
    return fail_with_errno(nullptr, e.code().value());
  }
  return thread;
}

DWORD Thread::join(DWORD timeout_ms) { return state_->done->wait(timeout_ms); }

bool Thread::finished() const { return state_->done->is_set(); }

DWORD Thread::exit_code() const { return state_->exit_code.load(); }

Waitable& Thread::done() { return *state_->done; }

}  // namespace platform

#pragma once
// Kernel-object style synchronisation: events (unnamed on eventfd, named on a FIFO under
// run/objects/ so any process of the same user, or root, can set them), waits on several objects,
// named mutexes on flock, threads with a timed join, and critical sections.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/types.h"

namespace platform {

inline constexpr DWORD kWaitObject0 = 0;
inline constexpr DWORD kWaitTimeout = 258;
inline constexpr DWORD kWaitFailed = 0xFFFFFFFF;
inline constexpr DWORD kStillActive = 259;

// A file descriptor closed when its owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Anything a wait can watch: signalled exactly when its descriptor is readable.
class Waitable {
 public:
  virtual ~Waitable() = default;
  virtual int wait_fd() const = 0;
  // Called after a wait saw the object signalled; an auto-reset object consumes the signal and
  // returns false when another waiter took it first.
  virtual bool acquire_after_wait() = 0;
};

// A named event lives while a process holds it: every holder keeps a shared lock on the companion
// run/objects/<name>.event-state file (which also records the reset mode), so a FIFO left by a
// killed process is found unowned and made afresh. Openers get the creator's reset mode.
class Event final : public Waitable {
 public:
  // Unnamed event; nullptr with the last error set on failure.
  static std::unique_ptr<Event> create(bool manual_reset, bool initially_set);
  // Named event: creates it (last error kErrorSuccess) or opens the live one (kErrorAlreadyExists,
  // the arguments then ignored); nullptr with the last error set on failure.
  static std::unique_ptr<Event> create_named(std::string_view name, bool manual_reset, bool initially_set);
  // Opens a live named event; nullptr with kErrorFileNotFound when nobody holds one of that name.
  static std::unique_ptr<Event> open_named(std::string_view name);

  // Adopts the descriptors; use the factories above.
  Event(OwnedFd fd, OwnedFd state, bool manual_reset);

  bool set();
  bool reset();
  bool is_set() const;
  bool manual_reset() const { return manual_reset_; }
  // kWaitObject0, kWaitTimeout or kWaitFailed.
  DWORD wait(DWORD timeout_ms);

  int wait_fd() const override { return fd_.get(); }
  bool acquire_after_wait() override;

 private:
  OwnedFd fd_;
  OwnedFd state_;  // named events only: the liveness lock
  bool manual_reset_;
};

// Waits until one of `objects` is signalled: kWaitObject0 + index (the lowest signalled index
// wins and only it is consumed), kWaitTimeout, or kWaitFailed with the last error set.
// Timeout in appliance milliseconds (kInfinite for none).
DWORD wait_any(std::span<Waitable* const> objects, DWORD timeout_ms);

// A process-wide named mutex held with flock on run/objects/<name>.lock; released when the object
// goes or its process dies. Like every file under run/objects/, the lock opens to its owner alone.
class NamedMutex {
 public:
  // Returns an object whenever the lock file can be opened; `already_exists` is true (and the
  // last error kErrorAlreadyExists) when another holder has the mutex, and the object does not own it.
  static std::unique_ptr<NamedMutex> create(std::string_view name, bool& already_exists);

  NamedMutex(OwnedFd fd, bool owned) : fd_(std::move(fd)), owned_(owned) {}
  bool owned() const { return owned_; }

 private:
  OwnedFd fd_;
  bool owned_;
};

// A thread whose end can be awaited with a time limit. A thread that has not ended when the
// object is destroyed is detached and finishes on its own.
class Thread {
  struct State;

 public:
  // nullptr with the last error set when the thread cannot be started.
  static std::unique_ptr<Thread> start(std::function<DWORD()> body);

  explicit Thread(std::shared_ptr<State> state);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // kWaitObject0 when the thread has ended, else kWaitTimeout (appliance milliseconds).
  DWORD join(DWORD timeout_ms);
  bool finished() const;
  // The body's result, kStillActive while it runs.
  DWORD exit_code() const;
  Waitable& done();  // signalled once the body has returned

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// A recursive lock, as the suite's critical sections are.
using CriticalSection = std::recursive_mutex;

// `name` as one file name: every character outside [A-Za-z0-9_-] written as %XX, so no name can
// reach outside the folder it is placed in.
std::string object_file_name(std::string_view name);

// Path of a named object's file under run/objects/: object_file_name(name), then `suffix`
// (".event", ".lock", ...).
std::string named_object_path(std::string_view name, std::string_view suffix);

}  // namespace platform

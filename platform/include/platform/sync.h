#pragma once
// Kernel-object style synchronisation: events (unnamed on eventfd, named on a FIFO under
// run/objects/ so any process can set them), waits on several objects, named mutexes on flock,
// threads with a timed join, and critical sections.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

inline constexpr DWORD kWaitObject0 = 0;
inline constexpr DWORD kWaitTimeout = 258;
inline constexpr DWORD kWaitFailed = 0xFFFFFFFF;

// Anything a wait can watch: signalled exactly when its descriptor is readable.
class Waitable {
 public:
  virtual ~Waitable() = default;
  virtual int wait_fd() const = 0;
  // Called after a wait saw the object signalled; an auto-reset object consumes the signal and
  // returns false when another waiter took it first.
  virtual bool acquire_after_wait() = 0;
};

class Event final : public Waitable {
 public:
  // Unnamed event; nullptr with the last error set on failure.
  static std::unique_ptr<Event> create(bool manual_reset, bool initially_set);
  // Named event: creates it or opens the existing one (the last error is then kErrorAlreadyExists).
  static std::unique_ptr<Event> create_named(std::string_view name, bool manual_reset, bool initially_set);
  // Opens an existing named event; nullptr with kErrorFileNotFound when nobody created it.
  static std::unique_ptr<Event> open_named(std::string_view name);

  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool set();
  bool reset();
  bool is_set() const;
  // kWaitObject0, kWaitTimeout or kWaitFailed.
  DWORD wait(DWORD timeout_ms);

  int wait_fd() const override;
  bool acquire_after_wait() override;

 private:
  Event(int read_fd, int write_fd, bool manual_reset, std::string fifo_path, bool owner);
  int read_fd_;
  int write_fd_;
  bool manual_reset_;
  std::string fifo_path_;
  bool owner_;
};

// Waits until one of `objects` is signalled: kWaitObject0 + index (the lowest signalled index
// wins), kWaitTimeout, or kWaitFailed. Timeout in appliance milliseconds (kInfinite for none).
DWORD wait_any(std::span<Waitable* const> objects, DWORD timeout_ms);

// A process-wide named mutex held with flock on run/objects/<name>.lock.
class NamedMutex {
 public:
  // Always returns an object when the lock file can be made; `already_exists` is true (and the
  // last error kErrorAlreadyExists) when another holder has it.
  static std::unique_ptr<NamedMutex> create(std::string_view name, bool& already_exists);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  bool owned() const { return owned_; }

 private:
  NamedMutex(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_;
  bool owned_;
};

// A thread whose end can be awaited with a time limit. A thread that has not ended when the
// object is destroyed is detached.
class Thread {
 public:
  static std::unique_ptr<Thread> start(std::function<DWORD()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // kWaitObject0 when the thread has ended, else kWaitTimeout.
  DWORD join(DWORD timeout_ms);
  bool finished() const;
  DWORD exit_code() const;
  Waitable& done();  // signalled once the body has returned

 private:
  struct State;
  explicit Thread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// A recursive lock, as the suite's critical sections are.
using CriticalSection = std::recursive_mutex;

// The FIFO path of a named object under the machine root.
std::string named_object_path(std::string_view name, std::string_view suffix);

}  // namespace platform
